/*
 * `contents_of` and `put` move whole files in binary mode, so the bytes pass unchanged.
 * `scratch_directory` gets a unique directory from mkdtemp, owns it and removes its whole tree
 * when destroyed. It cannot be copied, so only one object removes each tree.
 */
#pragma once

// Files and directories of a test: a fresh directory under /tmp, whole-file
// reading and writing.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace eis::testing {

inline std::string contents_of(const std::string& path) {
  // A missing or unreadable file gives an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put(const std::string& path, const std::string& contents) {
  // Truncation replaces any earlier contents.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

inline std::set<std::string> entries_of(const std::string& directory) {
  std::set<std::string> names;
  // Only the bare names are kept, sorted by the set; subdirectories are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A fresh directory under /tmp, removed with all it holds at the end.
class scratch_directory {
 public:
  explicit scratch_directory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why the string's own buffer is
    // passed.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~scratch_directory() { std::filesystem::remove_all(path_); }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  const std::string& path() const { return path_; }
  // Plain concatenation: `d / "stdout"` gives the directory's path followed by "/stdout".
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> entries() const { return entries_of(path_); }
  // Empties the directory but keeps it, so `path()` stays valid.
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::filesystem::remove_all(entry.path());
    }
  }

 private:
  std::string path_;
};

}  // namespace eis::testing
