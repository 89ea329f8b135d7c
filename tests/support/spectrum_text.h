#pragma once

#include <cstddef>
#include <string_view>

namespace eis::testing {

// True when text is one number of a spectrum line: "%.15e" form with a two-
// or three-digit exponent, or one of the words written for non-finite values.
inline bool is_spectrum_number(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text == "inf" || text == "nan" || text == "nan(snan)" || text == "nan(ind)") return true;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() != 21 && text.size() != 22) return false;
  if (!is_digit(text[0]) || text[1] != '.') return false;
  for (std::size_t i = 2; i < 17; ++i) {
    if (!is_digit(text[i])) return false;
  }
  if (text[17] != 'e' || (text[18] != '+' && text[18] != '-')) return false;
  for (std::size_t i = 19; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
  }
  return text.size() == 21 || text[19] != '0';
}

// True when text is a whole spectrum file of exactly `count` lines, each two
// numbers separated by ", " and ended by a line feed.
inline bool is_complete_spectrum(std::string_view text, std::size_t count) {
  std::size_t lines = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    const std::size_t comma = line.find(", ");
    if (comma == std::string_view::npos || !is_spectrum_number(line.substr(0, comma)) ||
        !is_spectrum_number(line.substr(comma + 2))) {
      return false;
    }
    ++lines;
    text.remove_prefix(end + 1);
  }
  return lines == count;
}

}  // namespace eis::testing
