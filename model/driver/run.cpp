#include "model/driver/run.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <vector>

#include "model/collocation/parameters.h"
#include "model/driver/cpu_count.h"
#include "model/driver/frequency_sweep.h"
#include "model/files/read_values.h"
#include "model/files/signal_guards.h"
#include "model/files/spectrum_file.h"

namespace eis {

namespace {

constexpr int kMaxFrequencies = 1000;
constexpr int kExitSingular = 1;
constexpr int kExitFailure = 2;  // input, output and memory failures, a missing input file too

// A system without a solution ends the run: the message without a line end,
// and no spectrum file.
int report_singular() {
  std::fputs("The matrix A is numerically singular", stderr);
  return kExitSingular;
}

// An input file that cannot be opened: the message, then a wait for one key
// (end of input ends the wait at once). Where the file exists but cannot be
// opened, stderr tells why. The run has failed: a script must not take the
// spectrum file of an earlier run for the result of this one.
int report_missing_file(const char* file_name, int open_error) {
  if (open_error != ENOENT) {
    std::fprintf(stderr, "error: cannot open %s: %s\n", file_name, std::strerror(open_error));
  }
  std::printf("%s does not exist\n\n\n", file_name);
  std::printf("Press any key to exit the program...\n");
  std::fflush(stdout);
  (void)std::getchar();
  return kExitFailure;
}

int report_out_of_memory(const configuration& cfg) {
  std::fprintf(stderr, "error: not enough memory for the system of order %d\n", cfg.n);
  return kExitFailure;
}

// Warns on stderr when a file was not read to its end as numbers, so that a
// damaged input is never silently taken for a good one. The values read are
// used all the same.
void warn_about_reading(const char* file_name, const read_result& result, int capacity,
                        bool expect_full) {
  if (result.over_capacity) {
    std::fprintf(stderr, "warning: %s holds more than %d values; only the first %d are used\n",
                 file_name, capacity, capacity);
  }
  if (result.stopped_at_text) {
    std::fprintf(stderr,
                 "warning: %s: reading stopped at text that is not a number; %d value%s used\n",
                 file_name, result.count, result.count == 1 ? "" : "s");
  } else if (expect_full && result.count < capacity) {
    std::fprintf(stderr, "warning: %s holds %d of %d values; the missing ones are 0\n", file_name,
                 result.count, capacity);
  }
}

// Reads one input file; returns false with the exit status set when the run
// must end here.
bool read_input(const char* file_name, std::span<double> destination, bool expect_full, int* count,
                int* exit_status) {
  const auto capacity = static_cast<int>(destination.size());
  const read_result result = read_values(file_name, destination);
  if (!result.opened) {
    *exit_status = report_missing_file(file_name, result.open_error);
    return false;
  }
  if (result.read_error != 0) {
    std::fprintf(stderr, "error: cannot read %s: %s\n", file_name,
                 std::strerror(result.read_error));
    *exit_status = kExitFailure;
    return false;
  }
  warn_about_reading(file_name, result, capacity, expect_full);
  *count = result.count;
  return true;
}

// NaN and infinities pass through the model and are written as they are;
// one warning per run says how many lines hold them, and from where.
void warn_about_non_finite_lines(std::span<const double> freq, std::span<const double> z_real,
                                 std::span<const double> minus_z_imag) {
  int count = 0;
  std::size_t first = 0;
  for (std::size_t k = 0; k < z_real.size(); ++k) {
    if (std::isfinite(z_real[k]) && std::isfinite(minus_z_imag[k])) continue;
    if (count++ == 0) first = k;
  }
  if (count == 0) return;
  std::fprintf(stderr,
               "warning: the spectrum is not finite at %d of %zu frequencies, the first %.15g Hz\n",
               count, z_real.size(), freq[first]);
}

int run(const configuration& cfg) {
  std::vector<double> freq(kMaxFrequencies, 0.0);
  std::vector<double> pars(p::count, 0.0);
  std::vector<double> z_real(kMaxFrequencies, 0.0);
  std::vector<double> minus_z_imag(kMaxFrequencies, 0.0);

  int exit_status = 0;
  int parameter_count = 0;
  if (!read_input("pars.txt", pars, true, &parameter_count, &exit_status)) {
    return exit_status;
  }
  int frequency_count = 0;
  if (!read_input("freq.txt", freq, false, &frequency_count, &exit_status)) {
    return exit_status;
  }

  const auto count = static_cast<std::size_t>(frequency_count);
  const sweep_result sweep =
      compute_sweep(cfg, pars, std::span(freq).first(count), usable_cpu_count());
  // What a run that takes the frequencies one after the other would print:
  // the warnings of the frequencies before the one that stops it, in order.
  for (std::size_t k = 0; k < sweep.points.size(); ++k) {
    const impedance& z = sweep.points[k];
    if (z.outcome == solve_outcome::unsettled) {
      std::fprintf(
          stderr,
          "warning: the spectrum at %.15g Hz may be inaccurate: its refinement did not settle\n",
          freq[k]);
    }
    z_real[k] = z.z_real;
    minus_z_imag[k] = z.minus_z_imag;
  }
  if (sweep.stop == sweep_stop::singular) return report_singular();
  if (sweep.stop == sweep_stop::out_of_memory) return report_out_of_memory(cfg);

  warn_about_non_finite_lines(std::span(freq).first(count), std::span(z_real).first(count),
                              std::span(minus_z_imag).first(count));
  // A write past the file-size limit fails, and is reported, instead of
  // ending the process: the spectrum file's, and the report's own where the
  // standard error stream is a file under the same limit (the status then
  // tells what the message cannot).
  const signal_ignored file_size_signal_ignored(SIGXFSZ);
  const spectrum_file_result written = write_spectrum_file(
      cfg.spectrum_file, std::span(z_real).first(count), std::span(minus_z_imag).first(count));
  if (written.failed_step != spectrum_file_step::none) {
    std::fprintf(stderr, "error: cannot %s %s: %s\n", step_name(written.failed_step),
                 cfg.spectrum_file, std::strerror(written.error_number));
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int run_program(const configuration& cfg) {
  try {
    return run(cfg);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory(cfg);
  }
}

}  // namespace eis
