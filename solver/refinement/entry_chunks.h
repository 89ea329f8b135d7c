#pragma once

namespace eis {

// A stretch of consecutive entries of a row: its first column and its length.
struct entry_stretch {
  int column;
  int length;
};

// Consecutive entries of a row that a pass takes side by side: entry k of the
// chunk (k < count) goes to lane k, and the values of a row's chunks lie one
// after another.
struct entry_chunk {
  int column;  // of entry 0
  int count;
};

// The order in which the refinement's passes have always summed, and which
// their bits depend on: a stretch gives its entries to `lanes` lanes (4 or 8)
// side by side, whole chunks of `lanes` first, then chunks of two for lanes 0
// and 1 while two entries are left, and a last entry for lane 0; every lane
// sums its entries in column order. Writes the chunks of `stretch` from `out`
// on and returns their end.
inline entry_chunk* chunk_stretch(entry_stretch stretch, int lanes, entry_chunk* out) {
  int column = stretch.column;
  const int end = column + stretch.length;
  for (; column + lanes <= end; column += lanes) *out++ = {column, lanes};
  for (; column + 2 <= end; column += 2) *out++ = {column, 2};
  if (column < end) *out++ = {column, 1};
  return out;
}

}  // namespace eis
