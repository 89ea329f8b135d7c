/*
 * Wraps the collocation frequency sweep behind the public eis functions. compute_spectrum and
 * compute_spectra each check the parameter count, then share compute_points. It picks the model's
 * configuration, resolves the thread count and sizes the output arrays. It then runs compute_sweep
 * with on_singular::go_on, so a singular point does not stop the rest, and converts each swept
 * point into a complex impedance and a status. Both configurations are function-local statics,
 * built on first use and read by every later call.
 */
#include <eis/spectrum.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "model/collocation/configurations/program_configurations.h"
#include "model/collocation/parameters.h"
#include "model/driver/cpu_count.h"
#include "model/driver/frequency_sweep.h"

namespace eis {

// Ties the public count to the internal parameter list, so a mismatch fails to compile instead of
// misreading parameters.
static_assert(parameter_count == p::count);

namespace {

// The two programs' configurations, each made once, when first asked for,
// and only read afterwards.
const configuration& configuration_of(model nodes) {
  switch (nodes) {
    case model::n27: {
      static const configuration n27 = n27_configuration();
      return n27;
    }
    case model::n25: {
      static const configuration n25 = n25_configuration();
      return n25;
    }
  }
  // Reached only for a model value outside the two enumerators, such as one made with static_cast.
  throw std::invalid_argument("eis: unknown model " + std::to_string(static_cast<int>(nodes)) +
                              ", expected eis::model::n27 or eis::model::n25");
}

int thread_count(const spectrum_options& options) {
  if (options.threads < 0) {
    throw std::invalid_argument("eis: " + std::to_string(options.threads) +
                                " threads asked for, expected 0 (every CPU) or more");
  }
  // For example, threads = 0 in a process whose affinity allows 8 CPUs gives 8.
  return options.threads == 0 ? usable_cpu_count() : options.threads;
}

point_status status_of(solve_outcome outcome) {
  switch (outcome) {
    case solve_outcome::settled:
      return point_status::settled;
    case solve_outcome::unsettled:
      return point_status::unsettled;
    case solve_outcome::not_finite:
      return point_status::not_finite;
    case solve_outcome::singular:
      break;
  }
  // The singular case ends up here, as does any outcome value outside the four listed.
  return point_status::singular;
}

// Every set of `parameter_sets` at every frequency, into z and status (set s
// at frequency k is element s * F + k), with the arrays made before the work.
void compute_points(std::span<const double> parameter_sets, std::span<const double> frequencies,
                    const spectrum_options& options, std::vector<std::complex<double>>& z,
                    std::vector<point_status>& status) {
  const configuration& cfg = configuration_of(options.nodes);
  const int threads = thread_count(options);
  // For compute_spectrum this is exactly 1. compute_spectra has already rejected sizes that are
  // not a multiple of 28, so no values are dropped.
  const std::size_t sets = parameter_sets.size() / parameter_count;
  // Refuses a sets × frequencies product that would overflow size_t before resizing. With sets = 0
  // the count is 0 for any frequency list.
  if (sets != 0 && frequencies.size() > z.max_size() / sets) throw std::bad_alloc();
  const std::size_t count = sets * frequencies.size();
  z.resize(count);
  status.resize(count);

  const sweep_result sweep =
      compute_sweep(cfg, parameter_sets, frequencies, threads, on_singular::go_on);
  if (sweep.stop == sweep_stop::out_of_memory) throw std::bad_alloc();
  constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < count; ++k) {
    const impedance& point = sweep.points[k];
    status[k] = status_of(point.outcome);
    // The sweep stores minus the imaginary part, so it is negated back: minus_z_imag = 3.5 gives
    // z.imag() = -3.5. Singular points get NaN in both parts, whatever the sweep holds.
    z[k] = status[k] == point_status::singular
               ? std::complex<double>(kNoValue, kNoValue)
               : std::complex<double>(point.z_real, -point.minus_z_imag);
  }
}

}  // namespace

spectrum compute_spectrum(std::span<const double> parameters, std::span<const double> frequencies,
                          const spectrum_options& options) {
  if (parameters.size() != parameter_count) {
    throw std::invalid_argument("eis::compute_spectrum: " + std::to_string(parameters.size()) +
                                " parameters given, expected 28 (p0 .. p27)");
  }
  spectrum result;
  compute_points(parameters, frequencies, options, result.z, result.status);
  return result;
}

spectrum_batch compute_spectra(std::span<const double> parameter_sets,
                               std::span<const double> frequencies,
                               const spectrum_options& options) {
  if (parameter_sets.size() % parameter_count != 0) {
    throw std::invalid_argument("eis::compute_spectra: " + std::to_string(parameter_sets.size()) +
                                " parameter values given, expected whole sets of 28 (m x 28, "
                                "row-major)");
  }
  spectrum_batch result;
  // Recorded so callers can find set s at frequency k at index s * frequencies + k.
  result.sets = parameter_sets.size() / parameter_count;
  result.frequencies = frequencies.size();
  compute_points(parameter_sets, frequencies, options, result.z, result.status);
  return result;
}

}  // namespace eis
