// Binding of the robot-control library: the process-wide table of its entry
// points, and the operations that fill and release it.
#pragma once

#include "platform/winapi.h"
#include "robotlib/klv_api.h"
#include "robotlib/klv_status.h"

// The library version the panel is built for: 00.02.17.00.
inline constexpr int32_t LIB_EXPECTED_VERSION = 0x00021700;

inline constexpr const char kRobotLibraryFileName[] = "VarnelDLL.dll";

// The buffer the version prompt reads the library's path into: the prompt
// shows at most kModulePathSize - 1 characters of it.
inline constexpr DWORD kModulePathSize = 260;

// The module handle and one typed slot per entry point, in resolution order.
// Empty (null) until BindRobotLibrary fills it.
struct RobotApiTable {
  HMODULE Module;
#define KLV_DECLARE_SLOT(name, params) name##_fn* name;
  KLV_ENTRY_POINTS(KLV_DECLARE_SLOT)
#undef KLV_DECLARE_SLOT
};

extern RobotApiTable RobotApi;
// With the recorder on (recorder/recorder.h) at the bind, RobotApi holds
// recording thunks of the same calling forms and this the library's own
// entry points; empty otherwise.
extern RobotApiTable RecordedRobotApi;

// Loads the library, checks its version (asking the operator on a mismatch,
// and ending the process with exit code 1 when declined) and resolves every
// entry point. 0, LIB_NOT_FOUND, LIB_ENTRY_MISSING or the failing status of
// klvVersionGet.
StatusCode BindRobotLibrary();

// BindRobotLibrary with the given file name instead of kRobotLibraryFileName;
// the binding tests load their fixture libraries by path through it.
StatusCode BindRobotLibraryFrom(const char* fileName);

// Releases the library. 0, or 1 when the release failed.
StatusCode UnbindRobotLibrary();
