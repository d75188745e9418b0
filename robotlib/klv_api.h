// The calling forms of the robot-control library, in one list.
//
// KLV_ENTRY_POINTS lists all 89 entry points in the order in which the panel
// resolves them, each with its parameter list. The panel generates the slots
// of RobotApi and the names it looks up from this list; the simulated cell
// library declares its exports from the same list, so the compiler checks that
// both sides agree on every calling form. The one names array and the one
// index enumeration below come from it too: the binding, the simulated cell,
// the trace reader and the test fakes name and number the entry points
// through them.
//
// Every entry point returns a StatusCode (0 = success) and delivers results
// through out-arguments. Handles and numbers are 32-bit values passed by
// value; names are NUL-terminated 8-bit texts; a buffer is a caller-owned
// character array whose capacity in bytes is passed after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "robotlib/klv_status.h"

using KlvHandle = int32_t;  // opaque to the panel; 0 means none

// The calling convention of every entry point, on both sides: the panel's
// pointers and the library's exports. A 32-bit Windows library of this kind
// is __stdcall with undecorated names; one built with __cdecl is bound by
// building with TROVIK_KLV_CDECL (the CMake option of that name). Other
// platforms have one convention.
#if defined(_WIN32) && !defined(_WIN64)
#if defined(TROVIK_KLV_CDECL)
#define KLV_CALL __cdecl
#else
#define KLV_CALL __stdcall
#endif
#else
#define KLV_CALL
#endif

// X(name, (parameters))
#define KLV_ENTRY_POINTS(X)                                                                   \
  /* Version, port, error texts */                                                            \
  X(klvVersionGet, (int32_t * version))                                                       \
  X(klvLptPortAddrGet, (int32_t lpt, int32_t * address))                                      \
  X(klvErrMsgSizeOf, (StatusCode status, int32_t * size))                                     \
  X(klvErrMsgGet, (StatusCode status, char* buffer, int32_t size, int32_t* written))          \
  /* Config */                                                                                \
  X(klvConfigModified, (int32_t * modified))                                                  \
  X(klvConfigFileLoad, (const char* fileName))                                                \
  X(klvConfigFileSave, (const char* fileName))                                                \
  X(klvConfigClear, ())                                                                       \
  X(klvConfigNameSizeOf, (int32_t * size))                                                    \
  X(klvConfigNameGet, (char* buffer, int32_t size, int32_t* written))                         \
  /* Mod: counters that change whenever that part of the model changes */                     \
  X(klvModConfigNameGet, (int32_t * mod))                                                     \
  X(klvModHardwareGet, (int32_t * mod))                                                       \
  X(klvModSensorsGet, (int32_t * mod))                                                        \
  X(klvModRobotsGet, (int32_t * mod))                                                         \
  X(klvModPosAuxWaitGet, (int32_t * mod))                                                     \
  /* LptEi */                                                                                 \
  X(klvLptEiHandleGet, (int32_t id, KlvHandle * ei))                                          \
  X(klvLptEiNameSizeOf, (KlvHandle ei, int32_t * size))                                       \
  X(klvLptEiNameGet, (KlvHandle ei, char* buffer, int32_t size, int32_t* written))            \
  X(klvLptEiPortInfoGet, (KlvHandle ei, int32_t * lpt, int32_t * irq))                        \
  X(klvLptEiMonitorSet, (KlvHandle ei, int32_t on))                                           \
  X(klvLptEiMonitorGet, (KlvHandle ei, int32_t * on))                                         \
  X(klvLptEiEnable, (KlvHandle ei))                                                           \
  X(klvLptEiDisable, (KlvHandle ei))                                                          \
  X(klvLptEiResponding, (int32_t * responding))                                               \
  X(klvLptEiTimeoutSet, (KlvHandle ei, int32_t milliseconds))                                 \
  X(klvLptEiTimeoutGet, (KlvHandle ei, int32_t * milliseconds))                               \
  X(klvLptEiFreqGet, (KlvHandle ei, int32_t * hertz))                                         \
  /* Script */                                                                                \
  X(klvScriptExecute, (KlvHandle robot, int32_t mode))                                        \
  X(klvScriptLinesExecute, (KlvHandle robot, const char* lines, int32_t mode))                \
  X(klvScriptLinesSyntaxCheck, (KlvHandle robot, const char* lines, int32_t* ok))             \
  X(klvScriptMacroListSizeOf, (KlvHandle robot, int32_t * size))                              \
  X(klvScriptMacroListGet, (KlvHandle robot, char* buffer, int32_t size, int32_t* written))   \
  X(klvScriptMacroExecute, (KlvHandle robot, const char* macro, int32_t mode))                \
  X(klvScriptPause, (KlvHandle robot))                                                        \
  X(klvScriptUnPause, (KlvHandle robot))                                                      \
  X(klvScriptHalt, (KlvHandle robot))                                                         \
  X(klvScriptRunning, (KlvHandle robot, int32_t * running))                                   \
  X(klvScriptLineCurGet, (KlvHandle robot, int32_t * line))                                   \
  /* Robot */                                                                                 \
  X(klvRobotCreate, (const char* name, KlvHandle* robot))                                     \
  X(klvRobotDelete, (KlvHandle robot))                                                        \
  X(klvRobotHandleGet, (int32_t id, KlvHandle * robot))                                       \
  X(klvRobotNameSet, (KlvHandle robot, const char* name))                                     \
  X(klvRobotNameSizeOf, (KlvHandle robot, int32_t * size))                                    \
  X(klvRobotNameGet, (KlvHandle robot, char* buffer, int32_t size, int32_t* written))         \
  X(klvRobotServoCountGet, (KlvHandle robot, int32_t * count))                                \
  X(klvRobotAuxOutputCountGet, (KlvHandle robot, int32_t * count))                            \
  X(klvRobotServoAssign, (KlvHandle robot, int32_t servo, int32_t channel))                   \
  X(klvRobotServoUnassign, (KlvHandle robot, int32_t servo))                                  \
  X(klvRobotAuxOutputAssign, (KlvHandle robot, int32_t output, int32_t channel))              \
  X(klvRobotAuxOutputUnassign, (KlvHandle robot, int32_t output))                             \
  X(klvRobotScriptFileAssign, (KlvHandle robot, const char* fileName))                        \
  X(klvRobotScriptAssign, (KlvHandle robot, const char* scriptText))                          \
  X(klvRobotScriptNameSizeOf, (KlvHandle robot, int32_t * size))                              \
  X(klvRobotScriptNameGet, (KlvHandle robot, char* buffer, int32_t size, int32_t* written))   \
  X(klvRobotScriptSizeOf, (KlvHandle robot, int32_t * size))                                  \
  X(klvRobotScriptGet, (KlvHandle robot, char* buffer, int32_t size, int32_t* written))       \
  X(klvRobotActionGet, (KlvHandle robot, int32_t * action))                                   \
  X(klvRobotRestart, (KlvHandle robot))                                                       \
  X(klvRobotPropertySet, (KlvHandle robot, int32_t property, int32_t value))                  \
  X(klvRobotPropertyGet, (KlvHandle robot, int32_t property, int32_t * value))                \
  X(klvRobotStageGet, (KlvHandle robot, int32_t * stage))                                     \
  X(klvRobotHalt, (KlvHandle robot))                                                          \
  /* RobotMod */                                                                              \
  X(klvRobotModMoveGet, (KlvHandle robot, int32_t * mod))                                     \
  X(klvRobotModNameGet, (KlvHandle robot, int32_t * mod))                                     \
  X(klvRobotModScriptGet, (KlvHandle robot, int32_t * mod))                                   \
  X(klvRobotModDefGet, (KlvHandle robot, int32_t * mod))                                      \
  X(klvRobotModServoPropsGet, (KlvHandle robot, int32_t * mod))                               \
  /* Servo */                                                                                 \
  X(klvServoPhasesGet, (KlvHandle robot, int32_t servo, int32_t * phase))                     \
  X(klvServoJump, (KlvHandle robot, int32_t servo, int32_t position))                         \
  X(klvServoStartMoving, (KlvHandle robot, int32_t servo, int32_t target, int32_t speed))     \
  X(klvServoStopMoving, (KlvHandle robot, int32_t servo))                                     \
  X(klvServoPowerAll, (KlvHandle robot, int32_t on))                                          \
  X(klvServoPropertySet, (KlvHandle robot, int32_t servo, int32_t property, int32_t value))   \
  X(klvServoPropertyGet, (KlvHandle robot, int32_t servo, int32_t property, int32_t * value)) \
  X(klvServoEiInfoGet, (KlvHandle robot, int32_t servo, int32_t * channel))                   \
  /* AuxOutput */                                                                             \
  X(klvAuxOutputSet, (KlvHandle robot, int32_t output, int32_t value))                        \
  X(klvAuxOutputGet, (KlvHandle robot, int32_t output, int32_t * value))                      \
  X(klvAuxOutputEiInfoGet, (KlvHandle robot, int32_t output, int32_t * channel))              \
  /* Adc */                                                                                   \
  X(klvAdcValueGet, (KlvHandle ei, int32_t channel, int32_t * value))                         \
  X(klvAdcModGet, (KlvHandle ei, int32_t channel, int32_t * mod))                             \
  /* Switch */                                                                                \
  X(klvSwitchValueGet, (KlvHandle ei, int32_t switchNumber, int32_t * value))                 \
  X(klvSwitchModGet, (KlvHandle ei, int32_t switchNumber, int32_t * mod))                     \
  /* SyntaxErr */                                                                             \
  X(klvSyntaxErr, (KlvHandle robot, int32_t * occurred))                                      \
  X(klvSyntaxErrNameSizeOf, (KlvHandle robot, int32_t * size))                                \
  X(klvSyntaxErrNameGet, (KlvHandle robot, char* buffer, int32_t size, int32_t* written))     \
  X(klvSyntaxErrTokenSizeOf, (KlvHandle robot, int32_t * size))                               \
  X(klvSyntaxErrTokenGet, (KlvHandle robot, char* buffer, int32_t size, int32_t* written))    \
  X(klvSyntaxErrRowGet, (KlvHandle robot, int32_t * row))                                     \
  X(klvSyntaxErrColGet, (KlvHandle robot, int32_t * column))

// One function type per entry point: klvVersionGet_fn and so on.
#define KLV_DECLARE_FN_TYPE(name, params) using name##_fn = StatusCode KLV_CALL params;
KLV_ENTRY_POINTS(KLV_DECLARE_FN_TYPE)
#undef KLV_DECLARE_FN_TYPE

#define KLV_COUNT_ONE(name, params) +1
inline constexpr int kKlvEntryPointCount = 0 KLV_ENTRY_POINTS(KLV_COUNT_ONE);
#undef KLV_COUNT_ONE
static_assert(kKlvEntryPointCount == 89, "the library has 89 entry points");

// The index of each entry point in the list: kIndex_klvVersionGet is 0,
// kIndex_klvSyntaxErrColGet 88. The recorder writes it in its call records.
enum KlvEntryIndex : int {
#define KLV_INDEX(name, params) kIndex_##name,
  KLV_ENTRY_POINTS(KLV_INDEX)
#undef KLV_INDEX
};

// The 89 names, in the list's order.
inline constexpr const char* kKlvEntryPointNames[kKlvEntryPointCount] = {
#define KLV_NAME(name, params) #name,
    KLV_ENTRY_POINTS(KLV_NAME)
#undef KLV_NAME
};

// The index of an entry point's name in the list, or -1.
inline int KlvEntryPointIndex(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kKlvEntryPointCount; ++i) {
    if (std::strcmp(kKlvEntryPointNames[i], name) == 0) return i;
  }
  return -1;
}

// The type of parameter I of an entry point's calling form (name##_fn), for
// code that writes an entry point from the one list: the simulated cell's
// exports, the replay library's.
template <typename Fn>
struct KlvEntryParams;
template <typename... A>
struct KlvEntryParams<StatusCode(KLV_CALL*)(A...)> {
  using Types = std::tuple<A...>;
};
template <typename Fn, size_t I>
using KlvEntryArg = std::tuple_element_t<I, typename KlvEntryParams<Fn*>::Types>;
