/*
 * Checks the column scale tables of the 27-node and 25-node collocation configurations against
 * expectations written out by hand. Each table is one flat vector: 20 fields of N nodes each,
 * field after field, then two terminal scales. table_view hides that layout and the kLast
 * shorthand. expected_table gathers, for each configuration, the node ranges that hold fixed
 * substitute values, single pinned values, the terminal scales and the products the configuration
 * stores. Every test but the last loops over both_configurations; the last compares the two tables
 * directly.
 */
#include "model/collocation/configurations/column_scales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "model/collocation/configurations/program_configurations.h"

namespace eis {
namespace {

constexpr int kLast = -1;  // stands for node N-1 in the tables below

struct node_value {
  int field;
  int node;  // or kLast
  double value;
};

// Both node bounds are inclusive; a range of one node has first_node equal to last_node.
struct node_range {
  int field;
  int first_node;
  int last_node;
  double value;
};

// What each configuration's table must hold, written out independently of the
// code that forms it.
struct expected_table {
  std::string name;
  int N;
  // Returns the flat table of 20 N + 2 scales that table_view indexes.
  std::vector<double> (*table)();
  // Builds the configuration whose sigma, scale and closure members the tests compare with the
  // table.
  configuration (*make)();
  // One field may have several ranges with unscaled nodes between them; for N = 27, field 8 keeps
  // nodes 1 to 4 and 23 to 26 outside its two ranges.
  std::vector<node_range> substitutes;
  std::vector<node_value> pinned;
  double sigma_T1;
  double sigma_T2;
  double closure_on_last_matrix_re;  // 1e4 sigma_4(N-1)
  double closure_on_last_matrix_im;  // -1e4 sigma_5(N-1)
  double smallest_small_potential;   // |sigma_8(1)|, to two digits
};

// Scaled by the closure weight 1e4, this gives exactly 1 and -1 at node 0 of fields 10 and 11,
// which the closure test checks with ==.
constexpr double kSubPotential = -0.0001;
constexpr double kSub17 = 1749.2320056664;
constexpr double kSub19 = 1036.73398636647;

expected_table n27_expected() {
  return {
      "n27",
      27,
      n27_column_scales,
      n27_configuration,
      {{3, 0, 5, kSubPotential},
       {8, 0, 0, kSubPotential},
       {8, 5, 22, kSubPotential},
       {9, 0, 0, kSubPotential},
       {9, 5, 26, kSubPotential},
       {10, 0, 26, kSubPotential},
       {11, 0, 26, kSubPotential},
       {17, 0, 3, kSub17},
       {19, 21, 26, kSub19}},
      {{0, 0, 0.0001986631732062513},
       {12, kLast, 0.0001986631732062513},
       {1, 0, 0.0006172119344214066},
       {13, kLast, 0.0006172119344214066},
       {2, 0, -0.001797832900489589},
       {14, kLast, -0.001797832900489589},
       {6, kLast, 0.000965993860522672},
       {12, 0, 0.000965993860522672},
       {7, kLast, 0.0006645962168644673},
       {13, 0, 0.0006645962168644673},
       {8, kLast, -0.001328341905256703},
       {14, 0, -0.001328341905256703},
       {16, 0, 4.801934794261303},
       {16, kLast, 0.09387426759954104},
       {17, kLast, 1.028831158937384},
       {18, 0, 0.02686569272714763},
       {18, kLast, 5.842622073651162},
       {19, 0, 0.3673163360647956}},
      // One below the nearest double to 0.004839754702130514: only this one
      // times 1e4 is the scale constant 48.39754702130514.
      0.004839754702130513,
      0.003307953537151667,
      -48.64802161158019,
      33.13224870648575,
      1.2e-9,
  };
}

// Same fields as n27, but the ranges end at node 24, field 3 ends at node 4, field 9 resumes at
// node 4 and field 19 starts at node 19.
expected_table n25_expected() {
  return {
      "n25",
      25,
      n25_column_scales,
      n25_configuration,
      {{3, 0, 4, kSubPotential},
       {8, 0, 0, kSubPotential},
       {8, 5, 20, kSubPotential},
       {9, 0, 0, kSubPotential},
       {9, 4, 24, kSubPotential},
       {10, 0, 24, kSubPotential},
       {11, 0, 24, kSubPotential},
       {17, 0, 3, kSub17},
       {19, 19, 24, kSub19}},
      {{0, 0, 0.0001986643723059589},
       {12, kLast, 0.0001986643723059589},
       {1, 0, 0.00061721168409777},
       {13, kLast, 0.00061721168409777},
       {2, 0, -0.001797832922356999},
       {14, kLast, -0.001797832922356999},
       {6, kLast, 0.0009659950615392172},
       {12, 0, 0.0009659950615392172},
       {7, kLast, 0.0006645959896222854},
       {13, 0, 0.0006645959896222854},
       {8, kLast, -0.001328341923297323},
       {14, 0, -0.001328341923297323},
       {16, 0, 4.801934922426786},
       {16, kLast, 0.09387427011498406},
       {17, kLast, 1.028831171319402},
       {18, 0, 0.02686558839791282},
       {18, kLast, 5.842622192216506},
       {19, 0, 0.3673165127379474}},
      0.004839754728002449,
      0.003307953583469245,
      -48.64802196821987,
      33.13224927332027,
      1.7e-9,
  };
}

std::vector<expected_table> both_configurations() { return {n27_expected(), n25_expected()}; }

class table_view {
 public:
  // Calls the table function once and keeps the returned vector, so every lookup through this view
  // reads the same values.
  table_view(const expected_table& e) : N_(e.N), sigma_(e.table()) {}
  // After kLast maps to N - 1 the index is N * field + node; for N = 27, field 12 at kLast reads
  // index 27 * 12 + 26 = 350.
  double at(int field, int node) const {
    if (node == kLast) node = N_ - 1;
    return sigma_[static_cast<std::size_t>(N_ * field + node)];
  }
  // The two terminal scales follow the 20 fields; for N = 27, k = 1 reads index 541, the last of
  // the 542 entries.
  double terminal(int k) const { return sigma_[static_cast<std::size_t>(20 * N_ + k)]; }
  const std::vector<double>& all() const { return sigma_; }

 private:
  int N_;
  std::vector<double> sigma_;
};

// Linear scan over the ranges: true when any range of this field covers the node.
bool is_substitute(const expected_table& e, int field, int node) {
  for (const node_range& r : e.substitutes) {
    if (r.field == field && node >= r.first_node && node <= r.last_node) return true;
  }
  return false;
}

// Every node of these fields, substitutes included, must hold a negative scale, and every node of
// any other field a positive one.
const std::set<int> kPotentialFields = {2, 3, 4, 5, 8, 9, 10, 11, 14, 15};
// The two sets share no field; fields 16 to 19 are in neither and take the default magnitude
// range.
const std::set<int> kConcentrationFields = {0, 1, 6, 7, 12, 13};
// Fields whose profile of magnitudes has exactly one strict interior minimum.
const std::set<int> kSignChangingFields = {0, 1, 16, 17, 19};

TEST(ColumnScales, OneFiniteNonZeroScalePerUnknownAndTheConfigurationUsesThem) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    // ASSERT stops the test before the loops below could read a table of the wrong size.
    ASSERT_EQ(t.all().size(), static_cast<std::size_t>(20 * e.N + 2));
    for (double s : t.all()) {
      EXPECT_TRUE(std::isfinite(s));
      EXPECT_NE(s, 0.0);
    }
    EXPECT_EQ(e.make().sigma, t.all());
  }
}

TEST(ColumnScales, PotentialsAreNegativeEverythingElsePositive) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    for (int field = 0; field < 20; ++field) {
      const bool potential = kPotentialFields.count(field) > 0;
      for (int node = 0; node < e.N; ++node) {
        EXPECT_EQ(t.at(field, node) < 0.0, potential) << "field " << field << " node " << node;
      }
    }
    EXPECT_GT(t.terminal(0), 0.0);
    EXPECT_GT(t.terminal(1), 0.0);
  }
}

TEST(ColumnScales, SubstitutesStandExactlyAtTheirNodesAndNowhereElse) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    for (const node_range& r : e.substitutes) {
      for (int node = 0; node < e.N; ++node) {
        if (node >= r.first_node && node <= r.last_node) {
          EXPECT_EQ(t.at(r.field, node), r.value) << "field " << r.field << " node " << node;
        } else if (!is_substitute(e, r.field, node)) {
          EXPECT_NE(t.at(r.field, node), r.value) << "field " << r.field << " node " << node;
        }
      }
    }
  }
}

TEST(ColumnScales, PinnedValuesAreExact) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    for (const node_value& v : e.pinned) {
      EXPECT_EQ(t.at(v.field, v.node), v.value) << "field " << v.field << " node " << v.node;
    }
    EXPECT_EQ(t.terminal(0), e.sigma_T1);
    EXPECT_EQ(t.terminal(1), e.sigma_T2);
  }
  // The n27 sigma_T1 is the printed 0.004839754702130514 to within one unit in the last place.
  const table_view n27(n27_expected());
  // Stepping one double up, towards 1.0, reaches the printed value, so the stored scale is exactly
  // one double below it.
  EXPECT_EQ(std::nextafter(n27.terminal(0), 1.0), 0.004839754702130514);
}

TEST(ColumnScales, CoupledNodesShareOneScale) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    // Last nodes of fields 6, 7 and 8 meet first nodes of fields 12, 13 and 14, and first nodes of
    // fields 0, 1 and 2 meet last nodes of 12, 13 and 14; each pair must be equal bit for bit.
    EXPECT_EQ(t.at(6, kLast), t.at(12, 0));
    EXPECT_EQ(t.at(7, kLast), t.at(13, 0));
    EXPECT_EQ(t.at(8, kLast), t.at(14, 0));
    EXPECT_EQ(t.at(0, 0), t.at(12, kLast));
    EXPECT_EQ(t.at(1, 0), t.at(13, kLast));
    EXPECT_EQ(t.at(2, 0), t.at(14, kLast));
  }
}

// The closure rows and the driver use stored constants; each must be the
// scale of its column times the row's weight, with no rounding in between.
TEST(ColumnScales, ClosureConstantsAreTheWeightsTimesTheScales) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    const configuration cfg = e.make();
    EXPECT_EQ(1e4 * t.at(4, kLast), e.closure_on_last_matrix_re);
    EXPECT_EQ(-1e4 * t.at(5, kLast), e.closure_on_last_matrix_im);
    // Node 0 of fields 10 and 11 holds kSubPotential, so these products must be exactly 1 and -1.
    EXPECT_EQ(-1e4 * t.at(10, 0), 1.0);
    EXPECT_EQ(1e4 * t.at(11, 0), -1.0);
    EXPECT_EQ(1e4 * t.terminal(0), cfg.scale[0]);
    EXPECT_EQ(1e4 * t.terminal(1), cfg.scale[1]);

    // Closure row 0 holds 1e4 times sigma_4(N-1), minus sigma_10(0) and plus sigma_T1; row 1 holds
    // the field 5, field 11 and second-terminal counterparts, with the signs of its first two
    // entries swapped relative to row 0.
    EXPECT_EQ(1e4 * t.at(4, kLast), cfg.closure[0][0]);
    EXPECT_EQ(-1e4 * t.at(10, 0), cfg.closure[0][1]);
    EXPECT_EQ(1e4 * t.terminal(0), cfg.closure[0][2]);
    EXPECT_EQ(-1e4 * t.at(5, kLast), cfg.closure[1][0]);
    EXPECT_EQ(1e4 * t.at(11, 0), cfg.closure[1][1]);
    EXPECT_EQ(1e4 * t.terminal(1), cfg.closure[1][2]);
  }
}

TEST(ColumnScales, MagnitudesStayInTheirRanges) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    for (int field = 0; field < 20; ++field) {
      if (field == 8 || field == 9) continue;  // below
      for (int node = 0; node < e.N; ++node) {
        if (is_substitute(e, field, node)) continue;
        const double m = std::fabs(t.at(field, node));
        // Default range for fields 16 to 19; the set checks below replace it for concentration and
        // potential fields.
        double low = 0.012, high = 16.2;
        if (kConcentrationFields.count(field)) low = 7e-5, high = 5.0e-3;
        if (kPotentialFields.count(field)) low = 7.9e-4, high = 5.3e-3;
        EXPECT_GE(m, low) << "field " << field << " node " << node;
        EXPECT_LE(m, high) << "field " << field << " node " << node;
      }
    }
  }
}

TEST(ColumnScales, FirstLayerMobilePotentialKeepsItsSmallMagnitudes) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    for (int field : {8, 9}) {
      for (int node = 1; node < e.N; ++node) {
        if (is_substitute(e, field, node)) continue;
        const double m = std::fabs(t.at(field, node));
        // Past field 8's substitute range (nodes 23 to 26 for N = 27, 21 to 24 for N = 25) the
        // scales are near 1e-3. Field 8's other free nodes and field 9's free nodes stay between
        // 1.2e-9 and 9.4e-7.
        if (field == 8 && node >= e.N - 4) {
          EXPECT_GE(m, 1.07e-3) << "node " << node;
          EXPECT_LE(m, 1.33e-3) << "node " << node;
        } else {
          EXPECT_GE(m, 1.2e-9) << "field " << field << " node " << node;
          EXPECT_LE(m, 9.4e-7) << "field " << field << " node " << node;
        }
      }
    }
    // Node 1 of field 8 holds the smallest magnitude of the table; the
    // substitute of field 17 the largest.
    double smallest = INFINITY, largest = 0.0;
    for (double s : t.all()) {
      smallest = std::fmin(smallest, std::fabs(s));
      largest = std::fmax(largest, std::fabs(s));
    }
    EXPECT_EQ(smallest, std::fabs(t.at(8, 1)));
    // The tolerance is half a unit in the second digit of the expected magnitude: for N = 27,
    // 1.2e-9 give or take 0.05e-9.
    EXPECT_NEAR(smallest, e.smallest_small_potential, 0.05e-9);
    // kSub17 appears only in field 17, so that field's nodes 0 to 3 hold the largest magnitude of
    // the table.
    EXPECT_EQ(largest, kSub17);
  }
}

// Fields whose reference solution changes sign have one minimum of magnitude;
// the other fields have none inside their run of profile nodes.
TEST(ColumnScales, OnlySignChangingFieldsPassThroughAMinimum) {
  for (const expected_table& e : both_configurations()) {
    SCOPED_TRACE(e.name);
    const table_view t(e);
    for (int field = 0; field < 20; ++field) {
      if (field >= 8 && field <= 11) continue;  // substitutes split or cover them
      std::vector<double> run;
      for (int node = 0; node < e.N; ++node) {
        // Substitute nodes are dropped, so the nodes on either side of a dropped range are
        // compared as if they were neighbours.
        if (!is_substitute(e, field, node)) run.push_back(std::fabs(t.at(field, node)));
      }
      int minima = 0;
      // Only strict interior minima count, so a run of equal values adds none, and a run shorter
      // than three has none.
      for (std::size_t k = 1; k + 1 < run.size(); ++k) {
        if (run[k] < run[k - 1] && run[k] < run[k + 1]) ++minima;
      }
      EXPECT_EQ(minima, kSignChangingFields.count(field) ? 1 : 0) << "field " << field;
    }
  }
}

TEST(ColumnScales, BothConfigurationsAgreeWhereTheirNodesCoincide) {
  const expected_table e27 = n27_expected();
  const expected_table e25 = n25_expected();
  const table_view n27(e27);
  const table_view n25(e25);
  // Each grid's middle node, (N - 1) / 2, lies at 0.5, so both grids have nodes at 0, 0.5 and 1;
  // their scales there must agree to a relative 1e-5.
  const int shared[3][2] = {{0, 0}, {13, 12}, {26, 24}};  // xi = 0, 0.5, 1
  for (int field = 0; field < 20; ++field) {
    for (const auto& nodes : shared) {
      const double a = n27.at(field, nodes[0]);
      const double b = n25.at(field, nodes[1]);
      EXPECT_LE(std::fabs(a - b), 1e-5 * std::fabs(a)) << "field " << field << " node " << nodes[0];
    }
  }
}

}  // namespace
}  // namespace eis
