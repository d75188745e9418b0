// Modal error messages for the operator, captioned "Kelvo Error".
#pragma once

#include "robotlib/klv_api.h"

inline constexpr const char kErrorCaption[] = "Kelvo Error";

// Shows one error box with the text formatted printf-style from format. A
// caller with a fixed text passes it as the format; it must hold no '%'.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows one error box with the context, the status as "KLV_<status>" and the
// library's own description of that status when it can be fetched.
void ReportLibraryError(const char* context, StatusCode status);
