#pragma once

namespace eis::testing {

// Built with a sanitizer (EIS_SANITIZED): address-space limits and preloaded
// shims do not work there, and the longest cases are left to the plain build,
// where they run in seconds rather than minutes.
#if defined(EIS_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace eis::testing
