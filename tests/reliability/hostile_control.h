// The control block of the hostile fixture library: the test writes what the
// library answers and reads what it saw. The library exports one instance
// under the name "hostileControl".
#pragma once

#include <cstdint>

#include "robotlib/klv_api.h"

inline constexpr int kHostileTextCapacity = 70000;

struct HostileControl {
  // klvVersionGet returns this status (and the expected version when 0).
  StatusCode versionStatus;
  // klvConfigFileLoad returns this status.
  StatusCode configStatus;

  // klvErrMsgSizeOf: fails with status + chainStep (wrapping) when chainStep
  // is not 0; otherwise reports errSize, or the text's length + 1 when
  // errSizeFromText is set.
  int32_t chainStep;
  int32_t errSizeFromText;
  int32_t errSize;
  // klvErrMsgGet: returns getStatus; writes the text's bytes (at most the
  // buffer's size), then a NUL when errTerminate is set and there is room,
  // then fills the rest of the buffer with 'Z', so that every byte of the
  // buffer it was told of is written.
  StatusCode getStatus;
  int32_t errTerminate;
  int32_t errWriteNothing;  // klvErrMsgGet answers 0 and leaves the buffer as it is
  char errText[kHostileTextCapacity];

  // klvRobotNameSizeOf / klvRobotNameGet, in the same way.
  int32_t nameSizeFromText;
  int32_t nameSize;
  int32_t nameTerminate;
  int32_t nameWriteNothing;  // klvRobotNameGet answers 0 and leaves the buffer as it is
  char name[kHostileTextCapacity];

  // What the library saw.
  int32_t sizeOfCalls;
  int32_t getCalls;
  int32_t nameGetCalls;
  int32_t largestBuffer;  // largest buffer size passed to a text fetch
};
