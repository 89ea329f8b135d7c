#include "tests/support/exact_solution.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace eis::testing {

namespace {

// A binary128 value as the exact sum of two parts of at most 57 and 56
// significant bits (Veltkamp), so that a double times either part is exact in
// binary128 (53 + 57 <= 113).
struct quad_halves {
  quad high, low;
};

quad_halves split_quad(quad a) {
  const quad splitter = static_cast<quad>(144115188075855873.0L);  // 2^57 + 1
  const quad scaled = splitter * a;
  const quad high = scaled - (scaled - a);
  return {high, a - high};
}

// A compensated sum in binary128: each addition's rounding error, which
// two-sum gives exactly, is kept in `error`.
struct compensated_sum {
  quad sum = 0;
  quad error = 0;
  void add(quad v) {
    const quad s = sum + v;
    const quad v_virtual = s - sum;
    const quad sum_virtual = s - v_virtual;
    error += (sum - sum_virtual) + (v - v_virtual);
    sum = s;
  }
  quad value() const { return sum + error; }
};

struct sparse_rows {
  std::vector<int> row_start;
  std::vector<int> column;
  std::vector<double> value;
};

sparse_rows nonzeros_of(const dense_system& system) {
  sparse_rows rows;
  rows.row_start.push_back(0);
  for (int i = 0; i < system.n; ++i) {
    const double* row = system.A[static_cast<std::size_t>(i)];
    for (int j = 0; j < system.n; ++j) {
      if (row[j] == 0.0) continue;
      rows.column.push_back(j);
      rows.value.push_back(row[j]);
    }
    rows.row_start.push_back(static_cast<int>(rows.column.size()));
  }
  return rows;
}

// Long double factors of the system with its rows scaled to one size.
class scaled_factors {
 public:
  explicit scaled_factors(const dense_system& system)
      : n_(static_cast<std::size_t>(system.n)), lu_(n_ * n_), row_scale_(n_), pivot_(n_) {
    for (std::size_t i = 0; i < n_; ++i) {
      long double largest = 0.0L;
      for (std::size_t j = 0; j < n_; ++j)
        largest = std::max(largest, std::fabs(static_cast<long double>(system.A[i][j])));
      row_scale_[i] = largest > 0.0L ? 1.0L / largest : 1.0L;
      for (std::size_t j = 0; j < n_; ++j) lu_[i * n_ + j] = system.A[i][j] * row_scale_[i];
    }
    std::vector<std::size_t> pivot_row_columns;
    for (std::size_t k = 0; k < n_; ++k) {
      std::size_t p = k;
      for (std::size_t i = k + 1; i < n_; ++i) {
        if (std::fabs(lu_[i * n_ + k]) > std::fabs(lu_[p * n_ + k])) p = i;
      }
      pivot_[k] = p;
      if (p != k) {
        for (std::size_t j = 0; j < n_; ++j) std::swap(lu_[k * n_ + j], lu_[p * n_ + j]);
      }
      // The factors stay sparse: only the pivot row's non-zeros update.
      pivot_row_columns.clear();
      for (std::size_t j = k + 1; j < n_; ++j) {
        if (lu_[k * n_ + j] != 0.0L) pivot_row_columns.push_back(j);
      }
      for (std::size_t i = k + 1; i < n_; ++i) {
        const long double m = lu_[i * n_ + k] / lu_[k * n_ + k];
        lu_[i * n_ + k] = m;
        if (m == 0.0L) continue;
        for (const std::size_t j : pivot_row_columns) lu_[i * n_ + j] -= m * lu_[k * n_ + j];
      }
    }
  }

  // v = A^-1 (r scaled by the rows' scales).
  void solve(std::vector<long double>& v) const {
    for (std::size_t i = 0; i < n_; ++i) v[i] *= row_scale_[i];
    for (std::size_t k = 0; k < n_; ++k) std::swap(v[k], v[pivot_[k]]);
    for (std::size_t k = 0; k < n_; ++k) {
      if (v[k] == 0.0L) continue;
      for (std::size_t i = k + 1; i < n_; ++i) v[i] -= lu_[i * n_ + k] * v[k];
    }
    for (std::size_t k = n_; k-- > 0;) {
      for (std::size_t j = k + 1; j < n_; ++j) v[k] -= lu_[k * n_ + j] * v[j];
      v[k] /= lu_[k * n_ + k];
    }
  }

 private:
  std::size_t n_;
  std::vector<long double> lu_;
  std::vector<long double> row_scale_;
  std::vector<std::size_t> pivot_;
};

// b - A x, each element from exact products, summed with compensation: its
// error is a few units of binary128's last place of the result itself.
void residual(const sparse_rows& rows, const std::vector<double>& b, const std::vector<quad>& x,
              std::vector<long double>& r) {
  std::vector<quad_halves> halves(x.size());
  for (std::size_t j = 0; j < x.size(); ++j) halves[j] = split_quad(x[j]);
  for (std::size_t i = 0; i + 1 < rows.row_start.size(); ++i) {
    compensated_sum sum;
    sum.add(b[i]);
    for (int k = rows.row_start[i]; k < rows.row_start[i + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      const quad a = rows.value[at];
      const quad_halves& h = halves[static_cast<std::size_t>(rows.column[at])];
      sum.add(-(a * h.high));
      sum.add(-(a * h.low));
    }
    r[i] = static_cast<long double>(sum.value());
  }
}

quad magnitude(quad v) { return v < 0 ? -v : v; }

}  // namespace

exact_solution solve_exactly(const dense_system& system, int first_watched) {
  constexpr int kMaxSteps = 40;
  constexpr double kConverged = 1e-30;
  const auto n = static_cast<std::size_t>(system.n);
  const sparse_rows rows = nonzeros_of(system);
  const scaled_factors factors(system);

  exact_solution result;
  std::vector<long double> v(system.b.begin(), system.b.end());
  factors.solve(v);
  result.x.assign(v.begin(), v.end());
  double previous = INFINITY;
  for (int step = 0; step < kMaxSteps; ++step) {
    residual(rows, system.b, result.x, v);
    factors.solve(v);
    double size = 0.0;
    for (std::size_t i = static_cast<std::size_t>(first_watched); i < n; ++i) {
      if (v[i] == 0.0L) continue;
      size = std::fmax(size, static_cast<double>(magnitude(v[i] / result.x[i])));
    }
    for (std::size_t i = 0; i < n; ++i) result.x[i] += v[i];
    const double contraction = size / previous;
    previous = size;
    if (size == 0.0 || (size < kConverged && contraction < 0.5)) {
      // What is left after the last correction is at most contraction / (1 -
      // contraction) of it, below the correction itself; binary128 holds x
      // to about 1e-34.
      result.error_bound = 2.0 * size + 1e-33;
      result.converged = true;
      return result;
    }
  }
  result.error_bound = previous;
  return result;
}

rounding rounding_of(double y, quad exact, double error_bound) {
  const double nearest = static_cast<double>(exact);
  if (distance_to_tie(exact) <= error_bound) return rounding::undecided;
  return nearest == y ? rounding::nearest : rounding::not_nearest;
}

double distance_to_tie(quad exact) {
  const double nearest = static_cast<double>(exact);
  const double up = std::nextafter(nearest, INFINITY);
  const double down = std::nextafter(nearest, -INFINITY);
  // The ties on either side of the nearest double, exactly in binary128.
  const quad tie_up = (static_cast<quad>(nearest) + up) / 2;
  const quad tie_down = (static_cast<quad>(nearest) + down) / 2;
  const quad distance = std::min(magnitude(exact - tie_up), magnitude(exact - tie_down));
  return static_cast<double>(distance / magnitude(exact));
}

}  // namespace eis::testing
