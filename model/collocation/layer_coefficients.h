#pragma once

namespace eis {

// A complex number as the model forms it: real and imaginary part, each
// evaluated in the order its formula gives (no library complex arithmetic).
struct complex_pair {
  double re = 0.0;
  double im = 0.0;
};

enum class outer_layer { first, last };

// Derived quantities of one outer layer at one frequency.
struct layer_record {
  // The layer's parameter set.
  double eps, epsf, L, sm, Rp, Dp, kr, Cf, U;
  double eps_p0;    // eps^p0
  double eps_s;     // (1 - eps) - epsf, the solid fraction
  double eps_s_p0;  // eps_s^p0
  double av;        // 3 eps_s / Rp, the specific surface
  double s;         // sqrt(((f Rp) Rp) / Dp)
  double th;        // kSqrtPiModel s
  double cos_th, sin_th, tanh_th;
  complex_pair Psi;  // (cos th tanh th + i sin th) / s
  complex_pair Y;    // av [kr (p21 + p22) / (R p7) + i 2 pi f Cf / F]
  complex_pair X;    // av kr (p21 + p22) U / p7 Psi
  double X_factor;   // av kr (p21 + p22) U / p7, X without Psi
  // Particle relation.
  double K1;  // kr Rp (p21 + p22) / (p7 Dp)
  double K2;  // K1 U
  complex_pair
      Q;  // R sqrt(pi) [(cos th - sin th tanh th) + i (cos th + sin th tanh th)] - (R + K2) Psi
};

// w X, with the factors divided by s first and the quotient then multiplied by
// cos th and tanh th (real part) or by sin th (imaginary part), as every
// coefficient that holds Psi is formed.
inline complex_pair times_X(double w, const layer_record& r) {
  const double over_s = w * r.X_factor / r.s;
  return {over_s * r.cos_th * r.tanh_th, over_s * r.sin_th};
}

// The record of the first or the last layer for the parameters pars (28) at
// frequency f. Parameters and f are used as read: nothing is tested, and NaN
// and infinities pass through.
layer_record layer_coefficients(outer_layer layer, const double* pars, double f);

// Everything the row builders read at one frequency, formed once per frequency.
struct model_coefficients {
  const double* pars = nullptr;  // p0 .. p27
  double f = 0.0;                // the current frequency, as read
  double two_pi_f = 0.0;         // 2 pi f
  layer_record first{};
  layer_record last{};
  double middle_eps_p0 = 0.0;  // p25^p0
};

model_coefficients frequency_coefficients(const double* pars, double f);

}  // namespace eis
