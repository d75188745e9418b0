// Status codes that the panel's binding and the robot-control library share.
// The library's own codes start above these; both sides include this header
// so that a code has one definition.
#pragma once

#include <cstdint>

using StatusCode = int32_t;

inline constexpr StatusCode LIB_NOT_FOUND = 1004;      // the library file cannot be loaded
inline constexpr StatusCode LIB_ENTRY_MISSING = 1005;  // an entry point is not exported
