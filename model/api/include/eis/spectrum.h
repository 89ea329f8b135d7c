#pragma once

// The impedance spectrum of the three-layer collocation model, computed in
// this process: the numbers that eis_n27 and eis_n25 write, without files.
//
//   #include <eis/spectrum.h>
//   const eis::spectrum s = eis::compute_spectrum(pars, freq);  // 28 values, any frequencies
//   s.z[k]       the complex impedance at freq[k]
//   s.status[k]  how its system was solved
//
// Every point that is not singular holds, bit for bit, the two numbers from
// which the programs write their line: z.real() the first, z.imag() the
// second with its sign reversed. Unlike the programs, a singular point does
// not stop the others: every point is computed.
//
// The library prints nothing and never ends the process. A parameter count
// other than 28 (or than whole sets of 28) and a negative thread count are
// std::invalid_argument; memory that the calling thread cannot get is
// std::bad_alloc (a helper thread that cannot get its memory leaves its
// points to the others).

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace eis {

// The model's parameters p0 .. p27, in the order of pars.txt.
inline constexpr std::size_t parameter_count = 28;

// The discretisation: collocation nodes per field, as in eis_n27 and eis_n25.
enum class model { n27, n25 };

// How the system of one point was solved.
enum class point_status : unsigned char {
  settled = 0,     // the value holds what the model's system determines
  unsettled = 1,   // the refinement did not settle it: the best solution reached
  not_finite = 2,  // NaN or infinities, as the model's arithmetic gives them
  singular = 3,    // the system has no solution: NaN in both parts
};

struct spectrum_options {
  model nodes = model::n27;
  // Threads to compute on, the calling one among them; 0: one per CPU that
  // the process may run on (its affinity mask, as the programs do).
  int threads = 0;
};

// One parameter set at a list of frequencies.
struct spectrum {
  std::vector<std::complex<double>> z;  // the impedance at each frequency
  std::vector<point_status> status;
};

// Many parameter sets at one list of frequencies: set s at frequency k is
// element s * frequencies + k of each array.
struct spectrum_batch {
  std::size_t sets = 0;
  std::size_t frequencies = 0;
  std::vector<std::complex<double>> z;
  std::vector<point_status> status;
};

// The spectrum of one set of 28 parameters.
spectrum compute_spectrum(std::span<const double> parameters, std::span<const double> frequencies,
                          const spectrum_options& options = {});

// The spectra of m parameter sets, given as m x 28 values, row-major. Every
// (set, frequency) pair is handed out to the threads on its own, so that a
// batch of a few sets keeps every CPU busy.
spectrum_batch compute_spectra(std::span<const double> parameter_sets,
                               std::span<const double> frequencies,
                               const spectrum_options& options = {});

}  // namespace eis
