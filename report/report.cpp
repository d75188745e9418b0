#include "report/report.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "platform/winapi.h"
#include "robotlib/robot_api.h"

namespace {

// 255 characters and the terminator; a longer text is cut.
constexpr int kErrorTextSize = 256;

// A report whose description lookup fails is replaced by a report of that
// lookup, which looks up its own status. After this many replacements the
// report is shown without a description, so a library whose lookups keep
// failing cannot chain reports without end.
constexpr int kMaxReplacingReports = 3;

// A description size outside 1..kMaxDescriptionSize is not believed: the
// report is shown without a description rather than allocate for it.
constexpr int32_t kMaxDescriptionSize = 64 * 1024;

const char kWithDescription[] = "%s\nKelvo Error Code: KLV_%d\nError Description: %s";
const char kWithoutDescription[] = "%s\nKelvo Error Code: KLV_%d\nError Description: unavailable";

void ReportLibraryErrorAt(const char* context, StatusCode status, int replacements) {
  if (RobotApi.klvErrMsgSizeOf == nullptr || RobotApi.klvErrMsgGet == nullptr ||
      replacements >= kMaxReplacingReports) {
    ReportError(kWithoutDescription, context, status);
    return;
  }

  int32_t size = 0;
  const StatusCode sizeStatus = RobotApi.klvErrMsgSizeOf(status, &size);
  if (sizeStatus != 0) {
    ReportLibraryErrorAt("Error getting size of error description.", sizeStatus, replacements + 1);
    return;
  }
  if (size <= 0 || size > kMaxDescriptionSize) {
    ReportError(kWithoutDescription, context, status);
    return;
  }

  // Zero-filled: a library that answers 0 without writing gives an empty
  // description, never the heap's old bytes.
  char* description = new (std::nothrow) char[size]();
  if (description == nullptr) {
    ReportError(kWithoutDescription, context, status);
    return;
  }

  int32_t written = 0;
  const StatusCode getStatus = RobotApi.klvErrMsgGet(status, description, size, &written);
  if (getStatus != 0) {
    ReportLibraryErrorAt("Error getting error description.", getStatus, replacements + 1);
    delete[] description;
    return;
  }
  // The library promises a terminator within the buffer; never read past it
  // if it broke that promise.
  description[size - 1] = '\0';

  ReportError(kWithDescription, context, status, description);
  delete[] description;
}

}  // namespace

void ReportError(const char* format, ...) {
  char text[kErrorTextSize];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) text[0] = '\0';

  MessageBoxA(nullptr, text, kErrorCaption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

void ReportLibraryError(const char* context, StatusCode status) {
  ReportLibraryErrorAt(context != nullptr ? context : "", status, 0);
}
