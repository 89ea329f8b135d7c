// Reading values from arbitrary bytes: never more than the capacity, nothing
// written past the values read, and a larger capacity reads the same values
// and goes on exactly where the smaller one reported more.
//
// Input: the first byte chooses the capacity (1 to 64), the rest is the file.

#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/files/read_values.h"

namespace {

// A bit pattern that no conversion yields, in every element not read.
constexpr std::uint64_t kUntouched = 0x7FF4DEADBEEF0001u;
constexpr int kLargerBy = 8;

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "read_values: %s\n", what);
  std::abort();
}

const std::string& input_path() {
  static const std::string path = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "read_values_fuzzer.XXXXXX";
    const int fd = mkstemp(pattern.data());
    check(fd >= 0, "cannot create the input file");
    close(fd);
    return pattern;
  }();
  return path;
}

struct reading {
  eis::read_result result;
  std::vector<double> values;
};

reading read_with_capacity(int capacity) {
  reading r;
  r.values.assign(static_cast<std::size_t>(capacity), std::bit_cast<double>(kUntouched));
  r.result = eis::read_values(input_path().c_str(), r.values);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int capacity = 1 + data[0] % 64;
  std::FILE* file = std::fopen(input_path().c_str(), "wb");
  check(file != nullptr, "cannot write the input file");
  check(std::fwrite(data + 1, 1, size - 1, file) == size - 1, "short write of the input file");
  std::fclose(file);

  const reading small = read_with_capacity(capacity);
  const eis::read_result& s = small.result;
  check(s.opened && s.read_error == 0, "a readable file was not read");
  check(s.count >= 0 && s.count <= capacity, "count outside 0 .. capacity");
  check(!s.over_capacity || s.count == capacity, "more values reported below the capacity");
  check(!(s.over_capacity && s.stopped_at_text), "both more values and text reported");
  for (int i = s.count; i < capacity; ++i) {
    check(std::bit_cast<std::uint64_t>(small.values[static_cast<std::size_t>(i)]) == kUntouched,
          "an element past the count was written");
  }

  const reading large = read_with_capacity(capacity + kLargerBy);
  const eis::read_result& l = large.result;
  for (int i = 0; i < s.count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    check(std::bit_cast<std::uint64_t>(small.values[index]) ==
              std::bit_cast<std::uint64_t>(large.values[index]),
          "a larger capacity read a different value");
  }
  if (s.over_capacity) {
    check(l.count > s.count, "more values reported, but a larger capacity found none");
  } else {
    check(l.count == s.count, "a larger capacity read further without more being reported");
    // Text right after a full set of values is reported as it is below the
    // capacity.
    check(l.stopped_at_text == s.stopped_at_text, "the end of reading changed with the capacity");
  }
  return 0;
}
