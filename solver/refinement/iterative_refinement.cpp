#include "solver/refinement/iterative_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "solver/refinement/double_double.h"
#include "solver/refinement/refinement_kernels.h"

namespace eis {

namespace {

// Elimination on rows of widely different scale leaves factors that shrink
// the error by a factor of about 10 to 50 per step: realistic systems settle
// within about ten steps, near some frequencies in about twenty. Twenty steps
// cost about as much as a second factorisation, which the caller can fall
// back on where these factors do not settle x.
constexpr int kMaxRefinementSteps = 20;

// Once the correction is this small against x, x is as good as double holds
// it; corrections that no longer shrink below it are rounding noise.
constexpr double kNoiseLevel = 1e-12;

// While the correction is larger than this against x, the residual in plain
// double is accurate enough: the error its rounding leaves in the correction
// (up to about 1e-6 of x for the model's worst systems) is far below the error
// still left in x. Once a step fails to shrink the correction, or it falls
// below this, the residual is formed in double-double.
constexpr double kCoarseLevel = 1e-3;

// Once the corrections of the watched elements are this small against them,
// and shrinking, what is left of their error (a fraction of the last
// correction, a few 1e-16 at most) is at the last bit that double holds: the
// remaining steps, about two, would only settle other elements, which the
// caller does not read.
constexpr double kWatchedLevel = 1e-15;

// A correction shrinks when it is less than this part of the one before.
constexpr double kShrinking = 0.5;

// Steps in a row in which the correction may fail to shrink before the factors
// are taken to be unable to improve x further.
constexpr int kPatience = 3;

// Rounding a settled x takes two steps at most frequencies of the model's
// parameter sets, three at about one in ten, and more only where the exact
// solution lies within about 1e-21 of a tie.
constexpr int kMaxRoundingSteps = 6;

// The contraction assumed for what is left after a rounding step is twice
// the largest seen, and never less than this much short of 1: a bound on the
// error that the next corrections will remove.
constexpr double kLargestAssumedContraction = 0.9;

// The double-double residual of a row is exact but for the roundings of the
// lanes' low parts and of the tail's plain products: each about 2^-106 of the
// products' magnitudes, one per entry.
constexpr double kResidualRounding = 0x1p-106;

// The arithmetic of a step's residual.
enum class residual_kind { plain, double_double };

bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double e) { return std::isfinite(e); });
}

// work.residual = b - A x, each element accumulated in double-double from
// exact products and rounded once: four partial sums per row run side by side
// over consecutive entries of a stretch (the chain of one sum would leave the
// processor idle), then join without error.
void double_double_residual(const compact_system& system, std::span<const double> x,
                            refinement_workspace& work) {
  const entry_pattern& e = *system.pattern;
  const refinement_kernels::chunked_rows rows{e.chunk_start.data(), e.chunks.data(),
                                              e.row_start.data(), system.value.data()};
  refinement_kernels::fastest_kernels().precise_residual(
      e.n, rows, system.b.data(), x.data(), work.x_split_high.data(), work.x_split_low.data(),
      work.residual.data());
}

// r = r - A v in plain double, each row's products subtracted in column order.
void subtract_products(const compact_system& system, std::span<const double> v,
                       std::span<double> r) {
  const entry_pattern& e = *system.pattern;
  for (std::size_t row = 0; row < r.size(); ++row) {
    double sum = r[row];
    for (int k = e.row_start[row]; k < e.row_start[row + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      sum = sum - system.value[at] * v[static_cast<std::size_t>(e.column[at])];
    }
    r[row] = sum;
  }
}

// work.residual = b - A (x + tail), in the arithmetic of `kind` (tail empty
// while x is held in double), its rows scaled as the factors' were.
void form_residual(residual_kind kind, const compact_system& system,
                   std::span<const double> row_scale, std::span<const double> x,
                   std::span<const double> tail, refinement_workspace& work) {
  if (kind == residual_kind::double_double) {
    double_double_residual(system, x, work);
  } else {
    std::copy(system.b.begin(), system.b.end(), work.residual.begin());
    subtract_products(system, x, work.residual);
  }
  if (!tail.empty()) subtract_products(system, tail, work.residual);
  for (std::size_t i = 0; i < row_scale.size(); ++i) work.residual[i] *= row_scale[i];
}

// Largest magnitude of v relative to that of x over the elements from `first`
// on, each against its own element (infinite for a change of a zero).
double relative_size_from(std::span<const double> v, std::span<const double> x, int first) {
  double largest = 0.0;
  for (auto i = static_cast<std::size_t>(first); i < v.size(); ++i) {
    if (v[i] == 0.0) continue;
    largest = std::fmax(largest, x[i] != 0.0 ? std::fabs(v[i]) / std::fabs(x[i]) : INFINITY);
  }
  return largest;
}

// x = x + d, the rounding error of each sum in `tail`; whether any element of
// x changed.
bool add_correction(std::span<double> x, std::span<const double> d, std::span<double> tail) {
  bool changed = false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const exact_pair<double> sum = two_sum(x[i], d[i]);
    changed = changed || sum.value != x[i];
    x[i] = sum.value;
    tail[i] = sum.error;
  }
  return changed;
}

// x + tail = x + tail + d, element by element, x kept the double nearest to
// the sum.
void add_to_double_double(std::span<double> x, std::span<double> tail, std::span<const double> d) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    const exact_pair<double> sum = two_sum(x[i], d[i]);
    const exact_pair<double> kept = two_sum(sum.value, tail[i] + sum.error);
    x[i] = kept.value;
    tail[i] = kept.error;
  }
}

// The most that the residual's own rounding can move a watched element by,
// against the element: a bound of the rounding of each row's residual, times
// how much a unit of that row's residual moves the element. work.influence
// receives the rows of the factors' inverse for the watched elements.
double residual_resolution(const compact_system& system, const sparse_factors& factors,
                           std::span<const double> row_scale, std::span<const double> x,
                           int first_watched, refinement_workspace& work) {
  const entry_pattern& e = *system.pattern;
  const auto n = static_cast<std::size_t>(e.n);
  for (std::size_t row = 0; row < n; ++row) {
    double magnitude = 0.0;
    for (int k = e.row_start[row]; k < e.row_start[row + 1]; ++k) {
      const auto at = static_cast<std::size_t>(k);
      magnitude += std::fabs(system.value[at] * x[static_cast<std::size_t>(e.column[at])]);
    }
    const double entries = e.row_start[row + 1] - e.row_start[row];
    const double scale = row_scale.empty() ? 1.0 : row_scale[row];
    work.row_rounding[row] = entries * kResidualRounding * magnitude * scale;
  }
  const std::size_t watched = n - static_cast<std::size_t>(first_watched);
  work.influence.resize(watched * n);
  solution_rows(factors, first_watched, work.influence, work.influence_scratch);
  double largest = 0.0;
  for (std::size_t t = 0; t < watched; ++t) {
    const std::span<const double> influence = std::span(work.influence).subspan(t * n, n);
    double moved = 0.0;
    for (std::size_t row = 0; row < n; ++row) {
      moved += std::fabs(influence[row]) * work.row_rounding[row];
    }
    largest = std::fmax(largest, moved / std::fabs(x[static_cast<std::size_t>(first_watched) + t]));
  }
  return largest;
}

refinement_result not_settled(double last_correction) {
  return {last_correction <= kNoiseLevel ? refinement_outcome::stalled_in_noise
                                         : refinement_outcome::unsettled,
          last_correction};
}

// What settling x ended with, and the contraction that its last two steps in
// double-double showed (kShrinking where there were not two such steps).
struct settling {
  refinement_result result;
  double contraction;
  // Where settled: the kind of the last step's residual, which, of x before
  // its correction, is still in work.residual, that correction in
  // work.correction.
  residual_kind last_kind;
};

// Refines x until the corrections of the watched elements are at the last bit
// that double holds. work.x_tail receives the rounding errors of the last
// correction taken.
settling settle(const compact_system& system, const sparse_factors& factors,
                std::span<const double> row_scale, std::span<double> x, int first_watched,
                refinement_workspace& work) {
  // Progress is judged on the watched elements, each against itself: some
  // other elements (a potential held near 0 by its boundary row, say) are so
  // weakly determined that their corrections wander while the watched ones
  // shrink steadily.
  double previous_size = INFINITY;
  double contraction_seen = kShrinking;
  int steps_without_progress = 0;
  residual_kind next_kind = residual_kind::plain;
  residual_kind previous_kind = residual_kind::plain;
  const auto stop = [&](double last_correction) {
    return settling{not_settled(last_correction), contraction_seen, residual_kind::plain};
  };
  for (int step = 0; step < kMaxRefinementSteps; ++step) {
    if (previous_size <= kCoarseLevel) next_kind = residual_kind::double_double;
    const residual_kind kind = next_kind;
    form_residual(kind, system, row_scale, x, {}, work);
    substitute(factors, work.residual, work.correction);
    if (!all_finite(work.correction)) return stop(previous_size);
    const double size = relative_size_from(work.correction, x, first_watched);
    const bool shrinking = size < kShrinking * previous_size;
    const double contraction = size / previous_size;
    previous_size = size;
    const bool precise_pair =
        kind == residual_kind::double_double && previous_kind == residual_kind::double_double;
    if (precise_pair && shrinking) contraction_seen = contraction;
    if (!shrinking) {
      if (kind == residual_kind::plain) {
        next_kind = residual_kind::double_double;  // the plain residual's rounding is what is left
      } else if (size < kNoiseLevel || ++steps_without_progress >= kPatience) {
        // Stuck in the noise above the last bit, or factors that cannot
        // improve x further.
        return stop(size);
      }
    } else {
      steps_without_progress = 0;
    }
    if (!add_correction(x, work.correction, work.x_tail) ||
        (kind == residual_kind::double_double && shrinking && size <= kWatchedLevel)) {
      return {{refinement_outcome::settled, size}, contraction_seen, kind};
    }
    // Where the error shrinks too slowly to reach the watched level within
    // the bound, the steps still to come cost more than a second
    // factorisation: give up now rather than at the bound.
    if (precise_pair && shrinking) {
      const double steps_to_go = std::log(kWatchedLevel / size) / std::log(contraction);
      if (step + 1 + steps_to_go > kMaxRefinementSteps) return stop(size);
    }
    previous_kind = kind;
  }
  return stop(previous_size);
}

// Whether each watched element of the settled x is certainly the double
// nearest to the exact solution; where it is not certain, x is left as it was.
//
// x is carried as x + x_tail from the last correction on, every element: the
// correction of one step carries the rounding that the others suffered while
// x was held in double, and those errors, passed through the factors, reach
// the watched elements at about 1e-17. The first step's correction is that
// rounding and tells nothing of the factors, so a decision is taken from the
// second step on: the exact solution lies within a bound, made from the last
// correction, the contraction seen and what the residual can resolve, of x +
// x_tail; where every rounding boundary is farther, the double nearest to x +
// x_tail, which x is, is the nearest to the exact solution too.
bool round_watched(const compact_system& system, const sparse_factors& factors,
                   std::span<const double> row_scale, std::span<double> x, int first_watched,
                   const settling& settled, refinement_workspace& work) {
  const auto first = static_cast<std::size_t>(first_watched);
  const std::span<double> tail = work.x_tail;
  const auto watched_beyond = [&](double bound) {
    for (std::size_t i = first; i < x.size(); ++i) {
      if (!(relative_distance_to_tie(x[i], tail[i]) > bound)) return false;
    }
    return true;
  };
  const auto give_up = [&] {
    std::copy(work.x_settled.begin(), work.x_settled.end(), x.begin());
    return false;
  };
  std::copy(x.begin(), x.end(), work.x_settled.begin());

  // The first step. x + x_tail is x before the last correction plus that
  // correction, exactly: where that x's residual was formed in double-double,
  // its residual is that one less A times the correction (rows scaled by
  // powers of two, exactly undone and redone), at a tenth of the cost.
  if (settled.last_kind == residual_kind::double_double) {
    for (std::size_t i = 0; i < row_scale.size(); ++i) work.residual[i] /= row_scale[i];
    subtract_products(system, work.correction, work.residual);
    for (std::size_t i = 0; i < row_scale.size(); ++i) work.residual[i] *= row_scale[i];
  } else {
    form_residual(residual_kind::double_double, system, row_scale, x, tail, work);
  }
  substitute(factors, work.residual, work.correction);
  if (!all_finite(work.correction)) return give_up();
  double previous_size = relative_size_from(work.correction, x, first_watched);
  add_to_double_double(x, tail, work.correction);

  // What the residual can resolve does not change while x moves by its last
  // bits; where it already reaches a rounding boundary, no step can tell.
  const double resolution = residual_resolution(system, factors, row_scale, x, first_watched, work);
  if (!watched_beyond(resolution)) return give_up();

  const std::span<double> watched_x = x.subspan(first);
  const std::span<double> watched_tail = tail.subspan(first);
  const std::span<double> watched_correction = std::span(work.correction).subspan(first);
  int steps_without_progress = 0;
  for (int step = 1; step < kMaxRoundingSteps; ++step) {
    form_residual(residual_kind::double_double, system, row_scale, x, tail, work);
    // Most steps decide: the watched elements' corrections come first, from
    // the rows of the inverse, and the others' only where there is a next
    // step.
    for (std::size_t t = 0; t < watched_x.size(); ++t) {
      const std::span<const double> influence =
          std::span(work.influence).subspan(t * x.size(), x.size());
      double sum = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) sum += influence[i] * work.residual[i];
      watched_correction[t] = sum;
    }
    if (!all_finite(watched_correction)) return give_up();
    const double size = relative_size_from(work.correction, x, first_watched);
    const double earlier_size = previous_size;
    previous_size = size;
    add_to_double_double(watched_x, watched_tail, watched_correction);
    const double contraction = size / earlier_size;
    double error_bound;
    if (contraction < kShrinking) {
      const double assumed =
          std::fmin(2.0 * std::fmax(contraction, settled.contraction), kLargestAssumedContraction);
      error_bound = size * assumed / (1.0 - assumed);
    } else {
      // Corrections that no longer shrink are the residual's own noise, which
      // is about what is left.
      if (++steps_without_progress >= kPatience) return give_up();
      error_bound = 2.0 * (size + earlier_size);
    }
    if (watched_beyond(error_bound + resolution)) return true;
    // Another step: the other elements take their corrections too.
    substitute(factors, work.residual, work.correction);
    if (!all_finite(work.correction)) return give_up();
    add_to_double_double(x.first(first), tail.first(first),
                         std::span<const double>(work.correction).first(first));
  }
  return give_up();
}

}  // namespace

refinement_workspace make_refinement_workspace(int n) {
  const auto size = static_cast<std::size_t>(n);
  refinement_workspace work;
  work.residual.assign(size, 0.0);
  work.correction.assign(size, 0.0);
  work.x_split_high.assign(size, 0.0);
  work.x_split_low.assign(size, 0.0);
  work.x_tail.assign(size, 0.0);
  work.x_settled.assign(size, 0.0);
  work.row_rounding.assign(size, 0.0);
  work.influence.assign(size, 0.0);
  work.influence_scratch.assign(size, 0.0);
  return work;
}

refinement_result refine_solution(const compact_system& system, const sparse_factors& factors,
                                  std::span<const double> row_scale, std::span<double> x,
                                  int first_watched, refinement_workspace& work) {
  if (!all_finite(x)) return {refinement_outcome::not_finite, INFINITY};
  const settling settled = settle(system, factors, row_scale, x, first_watched, work);
  if (settled.result.outcome == refinement_outcome::settled) {
    round_watched(system, factors, row_scale, x, first_watched, settled, work);
  }
  return settled.result;
}

}  // namespace eis
