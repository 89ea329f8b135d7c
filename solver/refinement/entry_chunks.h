#pragma once

namespace eis {

// Consecutive entries of a row that a pass takes side by side: entry k of the
// chunk (k < count) goes to lane k, and the values of a row's chunks lie one
// after another. A stretch of consecutive entries gives whole chunks first,
// then chunks of two for lanes 0 and 1 while two entries are left, and a last
// entry for lane 0, so that every lane sums its entries in column order: the
// order in which the passes have always summed them, which their bits depend
// on.
struct entry_chunk {
  int column;  // of entry 0
  int count;
};

// Writes the chunks of the stretch of `length` entries from `column` on, for
// a pass of `lanes` lanes (4 or 8), from `out` on; returns their end.
inline entry_chunk* chunk_stretch(int column, int length, int lanes, entry_chunk* out) {
  const int end = column + length;
  for (; column + lanes <= end; column += lanes) *out++ = {column, lanes};
  for (; column + 2 <= end; column += 2) *out++ = {column, 2};
  if (column < end) *out++ = {column, 1};
  return out;
}

}  // namespace eis
