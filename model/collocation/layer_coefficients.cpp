#include "model/collocation/layer_coefficients.h"

#include <cmath>

#include "model/collocation/model_constants.h"
#include "model/collocation/parameters.h"

namespace eis {

namespace {

// R sqrt(pi), with the model's square root of pi.
constexpr double kGasConstantSqrtPi = kGasConstant * kSqrtPiModel;

struct layer_parameter_indexes {
  int eps, epsf, L, sm, Rp, Dp, kr, Cf, U;
};

constexpr layer_parameter_indexes kFirstLayer{p::eps_first, p::epsf_first, p::L_first,
                                              p::sm_first,  p::Rp_first,   p::Dp_first,
                                              p::kr_first,  p::Cf_first,   p::U_first};
constexpr layer_parameter_indexes kLastLayer{p::eps_last, p::epsf_last, p::L_last,
                                             p::sm_last,  p::Rp_last,   p::Dp_last,
                                             p::kr_last,  p::Cf_last,   p::U_last};

}  // namespace

layer_record layer_coefficients(outer_layer layer, const double* pars, double f) {
  const layer_parameter_indexes& idx = layer == outer_layer::first ? kFirstLayer : kLastLayer;
  layer_record r{};
  r.eps = pars[idx.eps];
  r.epsf = pars[idx.epsf];
  r.L = pars[idx.L];
  r.sm = pars[idx.sm];
  r.Rp = pars[idx.Rp];
  r.Dp = pars[idx.Dp];
  r.kr = pars[idx.kr];
  r.Cf = pars[idx.Cf];
  r.U = pars[idx.U];

  const double p0 = pars[p::exponent];
  const double p7 = pars[p::p7];
  const double exchange_sum = pars[p::p21] + pars[p::p22];  // only ever enters as the sum

  r.eps_s = (1.0 - r.eps) - r.epsf;
  r.eps_p0 = std::pow(r.eps, p0);
  r.eps_s_p0 = std::pow(r.eps_s, p0);
  r.av = 3.0 * r.eps_s / r.Rp;
  r.s = std::sqrt(((f * r.Rp) * r.Rp) / r.Dp);
  r.th = kSqrtPiModel * r.s;
  r.cos_th = std::cos(r.th);
  r.sin_th = std::sin(r.th);
  r.tanh_th = std::tanh(r.th);

  // Every factor of Psi is divided by s first, then multiplied by the
  // trigonometric terms; no limit is taken for small s, so f = 0 gives NaN.
  const double inverse_s = 1.0 / r.s;
  r.Psi = {inverse_s * r.cos_th * r.tanh_th, inverse_s * r.sin_th};

  r.Y = {r.av * r.kr * exchange_sum / (kGasConstant * p7), r.av * (kTwoPi * f) * r.Cf / kFaraday};
  r.X_factor = r.av * r.kr * exchange_sum * r.U / p7;
  r.X = times_X(1.0, r);

  r.K1 = r.kr * r.Rp * exchange_sum / (p7 * r.Dp);
  r.K2 = r.K1 * r.U;

  // Q = R sqrt(pi) [(cos th - sin th tanh th) + i (cos th + sin th tanh th)] - (R + K2) Psi,
  // each part the sum of four separate terms added from left to right; R + K2
  // is never formed as one number.
  const double R_over_s = kGasConstant / r.s;
  const double K2_over_s = r.K2 / r.s;
  const double sin_tanh = kGasConstantSqrtPi * r.sin_th * r.tanh_th;
  const double cos_part = kGasConstantSqrtPi * r.cos_th;
  r.Q.re =
      -sin_tanh + cos_part - R_over_s * r.cos_th * r.tanh_th - K2_over_s * r.cos_th * r.tanh_th;
  r.Q.im = cos_part + sin_tanh - R_over_s * r.sin_th - K2_over_s * r.sin_th;
  return r;
}

model_coefficients frequency_coefficients(const double* pars, double f) {
  model_coefficients mc;
  mc.pars = pars;
  mc.f = f;
  mc.two_pi_f = kTwoPi * f;
  mc.first = layer_coefficients(outer_layer::first, pars, f);
  mc.last = layer_coefficients(outer_layer::last, pars, f);
  mc.middle_eps_p0 = std::pow(pars[p::eps_middle], pars[p::exponent]);
  return mc;
}

}  // namespace eis
