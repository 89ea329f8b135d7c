#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/collocation/configuration.h"
#include "solver/refinement/dense_system.h"

namespace eis::testing {

using parameters = std::array<double, 28>;

// The two configurations, made once for all the tests of a program.
const configuration& n27();
const configuration& n25();

// Every parameter of order one (p0 1.5, p7 near 300), eps_s > 0 in both outer
// layers, p21 + p22 and 1 - p18 non-zero: no coefficient of the model vanishes.
parameters order_one_parameters();

// The bundled example: parameters spread over many orders of magnitude.
parameters realistic_parameters();

// The bundled parameters with the conductivities and small coefficients moved
// within their realistic ranges: at several frequencies the elimination's own
// factors leave the spectrum off by up to factors of 1e5 after refinement, and
// only the second factorisation, with the rows on one scale, settles it.
parameters wide_parameters();

// Frequency k of a sweep of `count` frequencies spaced evenly in their
// logarithm from 1 mHz to 10 kHz, as the benchmarks and the sweep tests take them.
double sweep_frequency(int k, int count = 1000);

// The accuracy tests' frequencies: every half decade from 1 mHz to 10 kHz,
// and 1.265 Hz, where the bundled system's factors shrink the terminal
// voltage's error about eightfold per step while some weakly determined
// elements wander (the refinement must judge its progress on what the
// spectrum reads).
std::vector<double> accuracy_frequencies();

// The first `count` values of p, one per line, as "pars.txt" holds them.
std::string parameters_text(const parameters& p, int count = 28);

// The zero-filled system of cfg with the entries of the assembly at f.
dense_system assembled(const configuration& cfg, const parameters& pars, double f);

// The unscaled coefficient K of an entry: the stored value over its column's scale.
double unscaled(const configuration& cfg, const dense_system& system, int r, int c);

// The columns of row r that hold a non-zero.
std::vector<int> nonzero_columns(const dense_system& system, int r);

}  // namespace eis::testing
