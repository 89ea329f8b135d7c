#pragma once

namespace eis {

// Physical constants of the model, as the model uses them.
inline constexpr double kGasConstant = 8.314;  // R
inline constexpr double kFaraday = 96487.0;    // F

// 2 pi in full double precision; the frequency always enters as 2 pi f.
inline constexpr double kTwoPi = 6.283185307179586;

// The model's square root of pi: 15 digits, deliberately not the double nearest
// sqrt(pi) (it lies 19 units of the last place above it). It is the factor of s
// in th and of R in the particle relation; the same value in both places makes
// the R terms of the particle relation cancel as the frequency falls to 0.
inline constexpr double kSqrtPiModel = 1.77245385090552;

// 2R/F to 15 digits, the factor of the concentration cross term of the
// mobile-phase charge balance (the double nearest the quotient is
// 0.00017233409682133346; the model uses the 15-digit value).
inline constexpr double kTwoROverF = 0.000172334096821333;

// Factor that turns a scaled terminal-voltage unknown back into the impedance.
inline constexpr double kOutputFactor = 0.0001;

}  // namespace eis
