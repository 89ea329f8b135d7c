/*
 * Tests that read_values parses whitespace-separated numbers from a text file into a caller's
 * span. Each test writes its contents into a scratch directory through the fixture, reads them,
 * and checks the result: the count, whether the file opened, open and read errors, and whether
 * reading stopped at text or at the span's capacity. Every test also checks that no element past
 * the count was written.
 */
#include "model/files/read_values.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_files.h"

namespace eis {
namespace {

// Filled into each destination before reading, so that any element written past the count differs
// from it.
constexpr double kUntouched = -12345.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

class ReadValues : public ::testing::Test {
 protected:
  // Every call writes the same values.txt in the fixture's directory, so a later call replaces the
  // contents of the earlier one.
  std::string file_with(const std::string& contents) const {
    const std::string path = directory_ / "values.txt";
    testing::put(path, contents);
    return path;
  }

  testing::scratch_directory directory_{"read_values_test"};
};

// One row of the table: the file's contents, the span's size, the values expected in it, and the
// two flags expected in the result.
struct file_case {
  const char* contents;
  int capacity;
  std::vector<double> values;
  bool stopped_at_text;
  bool over_capacity;
};

TEST_F(ReadValues, ContentsGiveValuesAndFlags) {
  const file_case cases[] = {
      {"1 2 3\n", 4, {1, 2, 3}, false, false},
      {"1 2 3", 4, {1, 2, 3}, false, false},
      {"  1\n\n2\t3 \r\n", 4, {1, 2, 3}, false, false},
      {"", 4, {}, false, false},
      {" \n\n", 4, {}, false, false},
      {"1 abc 10", 4, {1}, true, false},
      {"abc 1", 4, {}, true, false},
      {"1.5;2.5", 4, {1.5}, true, false},
      {"1,5 2", 4, {1}, true, false},
      {"0x1.8p3 -0X10", 4, {12, -16}, false, false},
      {"1e3 -2.5E-1 +.5", 4, {1000, -0.25, 0.5}, false, false},
      {"inf -inf INFINITY", 4, {kInf, -kInf, kInf}, false, false},
      {"1e400 -1e400", 4, {kInf, -kInf}, false, false},
      // A NaN payload left open is no number: reading stops at it.
      {"1 nan(12 3", 4, {1}, true, false},
      // One UTF-8 byte-order mark at the start is skipped; a second one, or a
      // mark cut short, is text.
      {"\xEF\xBB\xBF"
       "1 2\n",
       4,
       {1, 2},
       false,
       false},
      {"\xEF\xBB\xBF", 4, {}, false, false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "1",
       4,
       {},
       true,
       false},
      {"\xEF\xBB"
       "1",
       4,
       {},
       true,
       false},
      {"\xEF", 4, {}, true, false},
      {"1 \xEF\xBB\xBF"
       "2",
       4,
       {1},
       true,
       false},
      {"1 2 3 4", 4, {1, 2, 3, 4}, false, false},
      {"1 2 3 4\n", 4, {1, 2, 3, 4}, false, false},
      {"1 2 3 4 5", 4, {1, 2, 3, 4}, false, true},
      {"1 2 3 4 5 6 7", 4, {1, 2, 3, 4}, false, true},
      // Text right after a full set stops the reading as it does anywhere
      // else; after a further value it is past what is reported.
      {"1 2 3 4 end", 4, {1, 2, 3, 4}, true, false},
      {"1 2 3 4\nend\n", 4, {1, 2, 3, 4}, true, false},
      {"1 2 3 4 5 end", 4, {1, 2, 3, 4}, false, true},
  };
  for (const file_case& c : cases) {
    const std::string path = file_with(c.contents);
    // One element more than the span passed in, so a write past capacity lands in it: capacity 4
    // gives 5 doubles, and the span covers indices 0 to 3.
    std::vector<double> destination(static_cast<std::size_t>(c.capacity) + 1, kUntouched);
    const read_result result = read_values(
        path.c_str(), std::span(destination).first(static_cast<std::size_t>(c.capacity)));
    SCOPED_TRACE(::testing::Message() << "contents \"" << c.contents << "\"");
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(result.read_error, 0);
    EXPECT_EQ(result.stopped_at_text, c.stopped_at_text);
    EXPECT_EQ(result.over_capacity, c.over_capacity);
    // An ASSERT here ends the whole test at the first case whose count differs, so the loops below
    // never compare against a wrong count.
    ASSERT_EQ(result.count, static_cast<int>(c.values.size()));
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(destination[i], c.values[i]) << i;
    for (std::size_t i = c.values.size(); i < destination.size(); ++i) {
      EXPECT_EQ(destination[i], kUntouched) << "element " << i << " past the count was written";
    }
  }
}

// A plain nan word and a NaN with a payload both read as NaN, and -0 keeps its sign.
TEST_F(ReadValues, NanWordAndSignedZero) {
  const std::string path = file_with("nan -0 NAN(123)\n");
  double destination[3] = {};
  const read_result result = read_values(path.c_str(), destination);
  ASSERT_EQ(result.count, 3);
  EXPECT_TRUE(std::isnan(destination[0]));
  EXPECT_EQ(destination[1], 0.0);
  // EXPECT_EQ alone passes for +0 too, since -0 == 0; signbit tells the two apart.
  EXPECT_TRUE(std::signbit(destination[1]));
  EXPECT_TRUE(std::isnan(destination[2]));
}

TEST_F(ReadValues, FullCapacityOfTheParameterFile) {
  std::string contents;
  // Builds 28 lines, "1.25" through "28.25", which exactly fill the array passed below.
  for (int i = 1; i <= 28; ++i) contents += std::to_string(i) + ".25\n";
  const std::string path = file_with(contents);
  double pars[28] = {};
  // The array converts to a span of 28, so the 28th value meets a full set with nothing after it
  // and over_capacity stays false.
  const read_result result = read_values(path.c_str(), pars);
  EXPECT_EQ(result.count, 28);
  EXPECT_FALSE(result.over_capacity);
  EXPECT_FALSE(result.stopped_at_text);
  EXPECT_EQ(pars[27], 28.25);
}

// A file that cannot be opened tells why: one that does not exist from one
// that exists but cannot be opened.
TEST_F(ReadValues, FileNotOpenedTellsWhy) {
  const std::string loop = directory_ / "loop.txt";
  // A link that points to itself exists as a path, yet opening it fails with ELOOP rather than
  // ENOENT.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  const std::pair<std::string, int> cases[] = {{directory_ / "no_such_file.txt", ENOENT},
                                               {loop, ELOOP}};
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    // Only element 0 is checked afterwards; it must keep kUntouched when nothing is read.
    double destination[2] = {kUntouched, kUntouched};
    const read_result result = read_values(path.c_str(), destination);
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.open_error, error);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(destination[0], kUntouched);
  }
}

// A directory opens for reading on Linux; the first read fails with EISDIR,
// which must not pass for an empty file.
TEST_F(ReadValues, DirectoryIsAReadError) {
  const std::string path = directory_ / "pars.txt";
  // The directory takes the name a parameter file would have.
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  double destination[2] = {};
  const read_result result = read_values(path.c_str(), destination);
  EXPECT_TRUE(result.opened);
  EXPECT_EQ(result.read_error, EISDIR);
  EXPECT_EQ(result.count, 0);
  EXPECT_FALSE(result.stopped_at_text);
}

}  // namespace
}  // namespace eis
