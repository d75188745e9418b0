// A stand-in robot library for the tests of the real binary: version
// 00.02.17.00, one Ei and one robot, switches whose readings are always
// fresh, macros that have stopped by the first poll. From the second macro
// on, the Ei stops responding during the completion poll, so that the panel
// shows its Ei prompt and the test can end the cycle there.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "robotlib/klv_api.h"
#include "tests/gui/fixture_log.h"

// C linkage keeps the exported names unmangled, so the panel can find each entry point by its
// plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Opens, appends to and closes the file on every call, so each line is on disk at once for a test
// that reads the log while the panel is still running; an unset variable or a failed open drops
// the line silently.
void FixtureLog(const char* format, ...) {
  const char* path = std::getenv("TROVIK_FIXTURE_LOG");
  if (path == nullptr) return;
  FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}

namespace {

// Raised on every klvSwitchModGet, so no two mod readings are ever equal.
int32_t modCounter = 0;
// Counts klvScriptMacroExecute calls; klvLptEiResponding answers 0 only once this reaches 2.
int macrosStarted = 0;
// Set when a macro starts and cleared by klvSyntaxErr, which marks the span of one completion
// poll.
bool inCompletionPoll = false;

// Its destructor runs as the library's static objects are torn down, which logs "unload" once, as
// the last line of a normal run.
struct UnloadLogger {
  ~UnloadLogger() { FixtureLog("unload"); }
} unloadLogger;

const char kRobotName[] = "Fixture Robot";

}  // namespace

// Fails the build, naming the function, if a definition's type differs from the matching name_fn
// type in the header.
#define CHECKED(name) static_assert(std::is_same_v<decltype(name), name##_fn>, #name)

// The version packs one field per byte, so 0x00021700 reads 00.02.17.00.
EXPORT StatusCode klvVersionGet(int32_t* version) {
  FixtureLog("klvVersionGet");
  *version = 0x00021700;
  return 0;
}
CHECKED(klvVersionGet);

EXPORT StatusCode klvErrMsgSizeOf(StatusCode status, int32_t* size) {
  FixtureLog("klvErrMsgSizeOf %d", status);
  *size = 32;
  return 0;
}
CHECKED(klvErrMsgSizeOf);

EXPORT StatusCode klvErrMsgGet(StatusCode status, char* buffer, int32_t size, int32_t* written) {
  FixtureLog("klvErrMsgGet %d %d", status, size);
  // snprintf truncates to size - 1 characters and terminates the string, so written reports the
  // length actually stored.
  std::snprintf(buffer, static_cast<size_t>(size), "fixture error %d", status);
  *written = static_cast<int32_t>(std::strlen(buffer));
  return 0;
}
CHECKED(klvErrMsgGet);

EXPORT StatusCode klvConfigFileLoad(const char* fileName) {
  FixtureLog("klvConfigFileLoad %s", fileName);
  return 0;
}
CHECKED(klvConfigFileLoad);

// 0x51 is logged as 81, the Ei handle the panel then passes to later calls.
EXPORT StatusCode klvLptEiHandleGet(int32_t id, KlvHandle* ei) {
  FixtureLog("klvLptEiHandleGet %d", id);
  *ei = 0x51;
  return 0;
}
CHECKED(klvLptEiHandleGet);

EXPORT StatusCode klvLptEiPortInfoGet(KlvHandle ei, int32_t* lpt, int32_t* irq) {
  FixtureLog("klvLptEiPortInfoGet %d", ei);
  *lpt = 1;
  *irq = 7;
  return 0;
}
CHECKED(klvLptEiPortInfoGet);

// With one macro started, the completion poll answers 1. With the second macro, macrosStarted is 2
// and the flag is still set, so the answer is 0. Switch polls between macros run after
// klvSyntaxErr has cleared the flag, so they answer 1.
EXPORT StatusCode klvLptEiResponding(int32_t* responding) {
  *responding = (inCompletionPoll && macrosStarted >= 2) ? 0 : 1;
  FixtureLog("klvLptEiResponding -> %d", *responding);
  return 0;
}
CHECKED(klvLptEiResponding);

EXPORT StatusCode klvSwitchModGet(KlvHandle ei, int32_t switchNumber, int32_t* mod) {
  FixtureLog("klvSwitchModGet %d %d", ei, switchNumber);
  *mod = ++modCounter;  // a fresh reading every time
  return 0;
}
CHECKED(klvSwitchModGet);

EXPORT StatusCode klvSwitchValueGet(KlvHandle ei, int32_t switchNumber, int32_t* value) {
  FixtureLog("klvSwitchValueGet %d %d", ei, switchNumber);
  *value = switchNumber == 1 ? 1 : 0;  // a part for pallet 1 is waiting
  return 0;
}
CHECKED(klvSwitchValueGet);

// 0x52 is logged as 82 in every robot call that follows.
EXPORT StatusCode klvRobotHandleGet(int32_t id, KlvHandle* robot) {
  FixtureLog("klvRobotHandleGet %d", id);
  *robot = 0x52;
  return 0;
}
CHECKED(klvRobotHandleGet);

// The size counts the terminating NUL: 13 characters plus 1 gives 14.
EXPORT StatusCode klvRobotNameSizeOf(KlvHandle robot, int32_t* size) {
  FixtureLog("klvRobotNameSizeOf %d", robot);
  *size = sizeof kRobotName;
  return 0;
}
CHECKED(klvRobotNameSizeOf);

EXPORT StatusCode klvRobotNameGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  FixtureLog("klvRobotNameGet %d %d", robot, size);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", kRobotName);
  *written = static_cast<int32_t>(std::strlen(buffer));
  return 0;
}
CHECKED(klvRobotNameGet);

EXPORT StatusCode klvRobotServoCountGet(KlvHandle robot, int32_t* count) {
  FixtureLog("klvRobotServoCountGet %d", robot);
  *count = 6;
  return 0;
}
CHECKED(klvRobotServoCountGet);

EXPORT StatusCode klvRobotAuxOutputCountGet(KlvHandle robot, int32_t* count) {
  FixtureLog("klvRobotAuxOutputCountGet %d", robot);
  *count = 2;
  return 0;
}
CHECKED(klvRobotAuxOutputCountGet);

EXPORT StatusCode klvRobotScriptFileAssign(KlvHandle robot, const char* fileName) {
  FixtureLog("klvRobotScriptFileAssign %d %s", robot, fileName);
  return 0;
}
CHECKED(klvRobotScriptFileAssign);

EXPORT StatusCode klvRobotRestart(KlvHandle robot) {
  FixtureLog("klvRobotRestart %d", robot);
  return 0;
}
CHECKED(klvRobotRestart);

EXPORT StatusCode klvScriptMacroExecute(KlvHandle robot, const char* macro, int32_t mode) {
  FixtureLog("klvScriptMacroExecute %d %s %d", robot, macro, mode);
  // Counting before raising the flag lets the very next responding query see the new count.
  ++macrosStarted;
  inCompletionPoll = true;
  return 0;
}
CHECKED(klvScriptMacroExecute);

// Always 0, so every macro has stopped by the first poll.
EXPORT StatusCode klvScriptRunning(KlvHandle robot, int32_t* running) {
  *running = 0;
  FixtureLog("klvScriptRunning %d -> 0", robot);
  return 0;
}
CHECKED(klvScriptRunning);

EXPORT StatusCode klvSyntaxErr(KlvHandle robot, int32_t* occurred) {
  FixtureLog("klvSyntaxErr %d", robot);
  // Clearing here ends the completion poll, because klvSyntaxErr is the poll's last call.
  inCompletionPoll = false;
  *occurred = 0;
  return 0;
}
CHECKED(klvSyntaxErr);
