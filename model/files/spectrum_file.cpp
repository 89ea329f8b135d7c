/*
 * Gathers formatted spectrum lines in a stack block, appends each full block to a
 * replacement_file, then syncs it and puts it in place, returning the first failing step with its
 * errno.
 */
#include "model/files/spectrum_file.h"

#include <cstddef>

#include "model/files/replacement_file.h"
#include "model/files/spectrum_line.h"

namespace eis {

namespace {

// Lines are gathered here and written in blocks; the buffer lives on the
// stack, so that writing needs no memory once the file exists.
constexpr std::size_t kBlockSize = 8192;

}  // namespace

const char* step_name(spectrum_file_step step) {
  switch (step) {
    case spectrum_file_step::create:
      return "create";
    case spectrum_file_step::write:
      return "write";
    case spectrum_file_step::replace:
      return "replace";
    case spectrum_file_step::none:
      break;
  }
  return "";
}

spectrum_file_result write_spectrum_file(const char* file_name, std::span<const double> z_real,
                                         std::span<const double> minus_z_imag) noexcept {
  replacement_file file;
  if (const int error = file.create(file_name); error != 0) {
    return {spectrum_file_step::create, error};
  }
  char block[kBlockSize];
  std::size_t used = 0;
  for (std::size_t i = 0; i < z_real.size(); ++i) {
    // A block is flushed once less room is left than one longest line, so a line never overruns
    // it: with 8150 bytes used, 42 remain, below 67.
    if (kBlockSize - used < kSpectrumLineMax) {
      if (const int error = file.append(block, used); error != 0) {
        // Returning destroys file, whose destructor removes the unfinished new file, leaving the
        // target as it was.
        return {spectrum_file_step::write, error};
      }
      used = 0;
    }
    used +=
        static_cast<std::size_t>(format_spectrum_line(z_real[i], minus_z_imag[i], block + used));
  }
  int error = file.append(block, used);
  // Syncing comes first, so the target is replaced only by content already made durable.
  if (error == 0) error = file.sync();
  if (error != 0) return {spectrum_file_step::write, error};
  if (const int replace_error = file.put_in_place(); replace_error != 0) {
    return {spectrum_file_step::replace, replace_error};
  }
  return {};
}

}  // namespace eis
