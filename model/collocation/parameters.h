#pragma once

namespace eis {

// Indexes of the 28 model parameters in "pars.txt" order. Layer parameters are
// named by their symbol and layer; the common ones by their number.
namespace p {
enum : int {
  exponent = 0,  // p0: exponent of every eps^p0 and eps_s^p0
  p1 = 1,        // diffusion coefficient factor of the concentration
  Dp_first = 2,
  Dp_last = 3,
  p4 = 4,  // conduction coefficient factor of the mobile-phase potential
  Rp_first = 5,
  Rp_last = 6,
  p7 = 7,  // divisor of the exchange rate, factor of the concentration cross term
  p8 = 8,  // factor of the concentration's diffusion, storage and boundary rows
  U_first = 9,
  U_last = 10,
  epsf_first = 11,
  epsf_last = 12,
  L_first = 13,
  L_last = 14,
  L_middle = 15,
  sm_first = 16,
  sm_last = 17,
  p18 = 18,  // 1 - p18 weighs the exchange term and the concentration cross term
  Cf_first = 19,
  Cf_last = 20,
  p21 = 21,  // p21 and p22 enter only as their sum
  p22 = 22,
  eps_first = 23,
  eps_last = 24,
  eps_middle = 25,
  kr_first = 26,
  kr_last = 27,
  count = 28
};
}  // namespace p

}  // namespace eis
