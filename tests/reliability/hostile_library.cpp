// A robot library that lies: every answer that matters for the panel's
// buffers comes from hostileControl, which the test sets. All 89 names are
// exported; the ones the panel does not need here do nothing and succeed.
#include <cstring>

#include "robotlib/klv_api.h"
#include "tests/reliability/hostile_control.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Exported: the DLL's export table on Windows, default visibility elsewhere.
#if defined(_WIN32)
#define HOSTILE_VISIBLE __declspec(dllexport)
#else
#define HOSTILE_VISIBLE __attribute__((visibility("default")))
#endif

extern "C" {
HOSTILE_VISIBLE HostileControl hostileControl;
}

// The entry points with their own bodies below get their generic body under
// another name.
#define klvVersionGet klvVersionGet_generic
#define klvErrMsgSizeOf klvErrMsgSizeOf_generic
#define klvErrMsgGet klvErrMsgGet_generic
#define klvConfigFileLoad klvConfigFileLoad_generic
#define klvLptEiHandleGet klvLptEiHandleGet_generic
#define klvRobotHandleGet klvRobotHandleGet_generic
#define klvRobotNameSizeOf klvRobotNameSizeOf_generic
#define klvRobotNameGet klvRobotNameGet_generic
#define HOSTILE_ENTRY(name, params)                            \
  extern "C" HOSTILE_VISIBLE StatusCode KLV_CALL name params { \
    return 0;                                                  \
  }
KLV_ENTRY_POINTS(HOSTILE_ENTRY)
#undef HOSTILE_ENTRY
#undef klvVersionGet
#undef klvErrMsgSizeOf
#undef klvErrMsgGet
#undef klvConfigFileLoad
#undef klvLptEiHandleGet
#undef klvRobotHandleGet
#undef klvRobotNameSizeOf
#undef klvRobotNameGet

#define HOSTILE_EXPORT extern "C" HOSTILE_VISIBLE

namespace {

HostileControl& C() {
  return hostileControl;
}

int32_t TextSize(const char* text) {
  return static_cast<int32_t>(strnlen(text, kHostileTextCapacity - 1) + 1);
}

// Writes the text into the whole buffer as the header describes.
void Fill(const char* text, bool terminate, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  if (size > C().largestBuffer) C().largestBuffer = size;
  const size_t capacity = static_cast<size_t>(size);
  size_t length = strnlen(text, kHostileTextCapacity - 1);
  if (length > capacity) length = capacity;
  std::memcpy(buffer, text, length);
  size_t at = length;
  if (terminate && at < capacity) buffer[at++] = '\0';
  if (at < capacity) std::memset(buffer + at, 'Z', capacity - at);
}

}  // namespace

HOSTILE_EXPORT StatusCode KLV_CALL klvVersionGet(int32_t* version) {
  if (C().versionStatus != 0) return C().versionStatus;
  *version = 0x00021700;
  return 0;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvErrMsgSizeOf(StatusCode status, int32_t* size) {
  ++C().sizeOfCalls;
  if (C().chainStep != 0) {
    return static_cast<StatusCode>(static_cast<uint32_t>(status) +
                                   static_cast<uint32_t>(C().chainStep));
  }
  *size = C().errSizeFromText ? TextSize(C().errText) : C().errSize;
  return 0;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvErrMsgGet(StatusCode status, char* buffer, int32_t size,
                                                int32_t* written) {
  ++C().getCalls;
  if (C().errWriteNothing) return 0;
  Fill(C().errText, C().errTerminate != 0, buffer, size);
  *written = size;
  return C().getStatus;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvConfigFileLoad(const char* fileName) {
  return C().configStatus;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvLptEiHandleGet(int32_t id, KlvHandle* ei) {
  *ei = 1;
  return 0;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvRobotHandleGet(int32_t id, KlvHandle* robot) {
  *robot = 1;
  return 0;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvRobotNameSizeOf(KlvHandle robot, int32_t* size) {
  *size = C().nameSizeFromText ? TextSize(C().name) : C().nameSize;
  return 0;
}

HOSTILE_EXPORT StatusCode KLV_CALL klvRobotNameGet(KlvHandle robot, char* buffer, int32_t size,
                                                   int32_t* written) {
  ++C().nameGetCalls;
  if (C().nameWriteNothing) return 0;
  Fill(C().name, C().nameTerminate != 0, buffer, size);
  *written = size;
  return 0;
}
