// A recording stand-in for the robot-control library, for tests.
//
// Constructing a FakeRobotLibrary registers an in-process library under
// "VarnelDLL.dll" that exports all 89 entry points, so the real binding
// (BindRobotLibrary, run by the main window's FormCreate) binds to it. Every
// call is recorded in order with its arguments (texts copied). The entry
// points that the panel calls have scriptable results whose defaults make a
// full configuration succeed; any entry point can be replaced outright
// through `on`. One fake at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "robotlib/klv_api.h"

// One argument of a recorded call.
struct FakeArg {
  enum Kind { kInt, kText, kBuffer, kOut };
  Kind kind = kInt;
  int32_t value = 0;              // kInt
  std::string text;               // kText: the bytes up to the NUL
  bool null = false;              // kText, kBuffer, kOut: the pointer was null
  const void* address = nullptr;  // kBuffer, kOut
};

struct FakeCall {
  std::string name;
  std::vector<FakeArg> args;

  // The argument at index as an integer or a text; fails the test when the
  // argument is of another kind or missing.
  int32_t Int(size_t index) const;
  const std::string& Text(size_t index) const;
};

// Values handed out one per call; the last one repeats once the list is used
// up (an empty list gives 0).
struct FakeSequence {
  FakeSequence() = default;
  FakeSequence(int32_t value) : values{value} {}  // NOLINT: a single value reads naturally
  FakeSequence(std::initializer_list<int32_t> list) : values(list) {}
  int32_t Next();

  std::vector<int32_t> values;
  size_t taken = 0;
};

// A replacement for each entry point, of its own calling form.
struct FakeOverrides {
  // The entry point's signature without its calling convention, which
  // std::function does not take.
  template <class Fn>
  struct FakeSignature;
  template <class R, class... A>
  struct FakeSignature<R KLV_CALL(A...)> {
    using Type = R(A...);
  };
#define KLV_FAKE_OVERRIDE(name, params) std::function<FakeSignature<name##_fn>::Type> name;
  KLV_ENTRY_POINTS(KLV_FAKE_OVERRIDE)
#undef KLV_FAKE_OVERRIDE
};

class FakeRobotLibrary {
 public:
  FakeRobotLibrary();
  ~FakeRobotLibrary();
  FakeRobotLibrary(const FakeRobotLibrary&) = delete;
  FakeRobotLibrary& operator=(const FakeRobotLibrary&) = delete;

  // The fake now registered, or null.
  static FakeRobotLibrary* Current();

  // --- Record ---
  std::vector<FakeCall> calls;
  // Called after each call has been recorded, before it runs.
  std::function<void(const FakeCall&)> onCall;

  void ClearCalls() { calls.clear(); }
  std::vector<std::string> CallNames() const;
  int CountOf(const std::string& name) const;
  // The calls of one entry point, in order.
  std::vector<FakeCall> CallsOf(const std::string& name) const;

  // --- Binding ---
  // Names the library does not export (GetProcAddress gives null).
  std::set<std::string> missing;

  // --- Results ---
  // Status of each call by entry point name; entry points not listed
  // succeed. A failing call writes none of its out values.
  std::map<std::string, FakeSequence> statuses;
  // Full replacement of an entry point; the call is still recorded, and
  // statuses and the values below are not consulted.
  FakeOverrides on;

  int32_t version = 0x00021700;  // klvVersionGet

  // klvErrMsgSizeOf / klvErrMsgGet: the description of a status. Its size is
  // its length + 1 unless errMsgSize says otherwise.
  std::function<std::string(StatusCode)> describe;  // default: "Fake description <status>"
  std::function<int32_t(StatusCode)> errMsgSize;    // unset: length + 1
  std::string Description(StatusCode status) const;

  KlvHandle eiHandle = 1;  // klvLptEiHandleGet
  int32_t lptNumber = 1;   // klvLptEiPortInfoGet
  int32_t irqNumber = 7;
  KlvHandle robotHandle = 1;  // klvRobotHandleGet

  // klvRobotNameSizeOf gives robotNameSize, by default robotName's length
  // + 1. klvRobotNameGet copies robotName's bytes up to the buffer's size,
  // then a NUL when it fits and robotNameTerminated is set.
  std::string robotName = "Braco1";
  std::optional<int32_t> robotNameSize;
  bool robotNameTerminated = true;
  int32_t servoCount = 5;      // klvRobotServoCountGet
  int32_t auxOutputCount = 2;  // klvRobotAuxOutputCountGet

  FakeSequence responding{1};   // klvLptEiResponding: the flag, per call
  FakeSequence running{0};      // klvScriptRunning: the flag, per call
  FakeSequence syntaxError{0};  // klvSyntaxErr: the flag, per call

  // klvSwitchValueGet gives switchValue[n] for switch n (0 when not set).
  // klvSwitchModGet gives the number of mod reads of that switch so far,
  // so every read after the first sees a change.
  std::map<int32_t, FakeSequence> switchValue;
  std::map<int32_t, int32_t> switchModReads;

  // Sets the seven switch values from a sensor word: switch n is 1 when bit
  // n-1 is set, else 0.
  void SetSwitchWord(int32_t word);

  // Internal: records one call and tells onCall; the status the call's
  // default behaviour returns.
  void Record(FakeCall call);
  StatusCode NextStatus(const char* name);
  FakeOverrides defaults;  // the scripted behaviour of the called entry points
};
