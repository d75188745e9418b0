/*
 * Records every call a robot-control binding makes through the function pointers this file hands
 * out, and answers each one with a scripted result. The constructor fills `defaults` with
 * behaviour that reads the fake's public fields, makes itself the `current` fake and registers
 * Resolve under the library's file name; the destructor undoes both. Resolve maps an entry-point
 * name to that entry point's static Entry::Call unless the name is in `missing`. Each Call finds
 * `current` at call time, records its arguments, then uses the test's `on` override, else a
 * nonzero scripted status, else the default.
 */
#include "tests/support/fake_robot_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/testing/library_seam.h"
#include "robotlib/robot_api.h"

namespace {

// Consulted by Resolve and every entry point on each call; a later fake overwrites it, and a
// destructor clears it only if it still points at that fake.
FakeRobotLibrary* current = nullptr;

// What an entry point returns when it is called with no fake registered
// (a stale RobotApi slot after the fake has gone).
constexpr StatusCode kNoFake = -9999;

void AddArg(FakeCall& call, int32_t value) {
  FakeArg arg;
  arg.kind = FakeArg::kInt;
  arg.value = value;
  call.args.push_back(arg);
}
// The text is copied up to its NUL, so the record outlives the caller's buffer; the pointer is
// kept as well.
void AddArg(FakeCall& call, const char* text) {
  FakeArg arg;
  arg.kind = FakeArg::kText;
  arg.null = text == nullptr;
  if (text != nullptr) arg.text = text;
  arg.address = text;
  call.args.push_back(arg);
}
// Only the pointer is recorded, because the buffer is what the call fills, not an input.
void AddArg(FakeCall& call, char* buffer) {
  FakeArg arg;
  arg.kind = FakeArg::kBuffer;
  arg.null = buffer == nullptr;
  arg.address = buffer;
  call.args.push_back(arg);
}
void AddArg(FakeCall& call, int32_t* out) {
  FakeArg arg;
  arg.kind = FakeArg::kOut;
  arg.null = out == nullptr;
  arg.address = out;
  call.args.push_back(arg);
}

// A null out pointer is skipped, so the defaults accept callers that pass null.
void Put(int32_t* out, int32_t value) {
  if (out != nullptr) *out = value;
}

// One static function per entry point: records the call, then runs the
// test's override or the scripted default.
template <auto Member, int Index, class Fn>
struct Entry;

// Matching the entry point's exact type, calling convention included, gives Call the same
// signature, so its address can stand in for the export. Member picks the FakeOverrides field and
// Index the name.
template <auto Member, int Index, class... A>
struct Entry<Member, Index, StatusCode KLV_CALL(A...)> {
  static StatusCode KLV_CALL Call(A... args) {
    const char* const name = kKlvEntryPointNames[Index];
    FakeRobotLibrary* fake = current;
    if (fake == nullptr) return kNoFake;
    FakeCall call;
    call.name = name;
    (AddArg(call, args), ...);
    // Recording comes before any result, so calls that fail or are overridden still appear in
    // `calls`.
    fake->Record(std::move(call));
    if (fake->on.*Member) return (fake->on.*Member)(args...);
    // A nonzero scripted status returns before the default runs, so no out value is written: with
    // statuses["klvRobotHandleGet"] = {5, 0}, the first call returns 5 and leaves the handle
    // alone, and the second writes robotHandle.
    const StatusCode status = fake->NextStatus(name);
    if (status != 0) return status;
    // Entry points without a default in the constructor return 0 and write nothing.
    if (fake->defaults.*Member) return (fake->defaults.*Member)(args...);
    return 0;
  }
};

struct ResolvedEntry {
  const char* name;
  FARPROC address;
};

// One {name, address} row per entry point, pairing its name with its own Entry instantiation.
#define KLV_FAKE_RESOLVED(name, params) \
  {kKlvEntryPointNames[kIndex_##name],  \
   reinterpret_cast<FARPROC>(&Entry<&FakeOverrides::name, kIndex_##name, name##_fn>::Call)},
const ResolvedEntry kResolved[] = {KLV_ENTRY_POINTS(KLV_FAKE_RESOLVED)};
#undef KLV_FAKE_RESOLVED

// Null here reads to the binding as a missing export, both with no fake registered and for names
// listed in `missing`; otherwise a linear strcmp scan.
FARPROC Resolve(const char* name) {
  if (current == nullptr || name == nullptr) return nullptr;
  if (current->missing.count(name) != 0) return nullptr;
  for (const ResolvedEntry& entry : kResolved) {
    if (std::strcmp(entry.name, name) == 0) return entry.address;
  }
  return nullptr;
}

}  // namespace

// A kind mismatch or bad index adds a non-fatal test failure and returns 0, so the test goes on.
int32_t FakeCall::Int(size_t index) const {
  if (index >= args.size() || args[index].kind != FakeArg::kInt) {
    ADD_FAILURE() << name << ": argument " << index << " is not an integer";
    return 0;
  }
  return args[index].value;
}

const std::string& FakeCall::Text(size_t index) const {
  // Static, so the reference returned on failure stays valid.
  static const std::string none;
  if (index >= args.size() || args[index].kind != FakeArg::kText) {
    ADD_FAILURE() << name << ": argument " << index << " is not a text";
    return none;
  }
  return args[index].text;
}

// With values {3, 7} calls give 3, 7, 7, 7...: taken keeps counting and min clamps it to the last
// index.
int32_t FakeSequence::Next() {
  if (values.empty()) return 0;
  const size_t at = std::min(taken, values.size() - 1);
  ++taken;
  return values[at];
}

FakeRobotLibrary* FakeRobotLibrary::Current() {
  return current;
}

FakeRobotLibrary::FakeRobotLibrary() {
  defaults.klvVersionGet = [this](int32_t* v) {
    Put(v, version);
    return 0;
  };
  // One more than the description's length for the NUL: "Fake description 12" is 19 characters, so
  // 20.
  defaults.klvErrMsgSizeOf = [this](StatusCode status, int32_t* size) {
    Put(size,
        errMsgSize ? errMsgSize(status) : static_cast<int32_t>(Description(status).size() + 1));
    return 0;
  };
  defaults.klvErrMsgGet = [this](StatusCode status, char* buffer, int32_t size, int32_t* written) {
    const std::string text = Description(status);
    // snprintf truncates to size-1 and terminates, while written still reports the full length:
    // size 5 gives "Fake" and 19.
    if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", text.c_str());
    Put(written, static_cast<int32_t>(text.size()));
    return 0;
  };
  defaults.klvLptEiHandleGet = [this](int32_t, KlvHandle* ei) {
    Put(ei, eiHandle);
    return 0;
  };
  defaults.klvLptEiPortInfoGet = [this](KlvHandle, int32_t* lpt, int32_t* irq) {
    Put(lpt, lptNumber);
    Put(irq, irqNumber);
    return 0;
  };
  defaults.klvLptEiResponding = [this](int32_t* flag) {
    Put(flag, responding.Next());
    return 0;
  };
  defaults.klvSwitchModGet = [this](KlvHandle, int32_t n, int32_t* mod) {
    // Post-increment hands out 0, 1, 2... per switch; operator[] starts an unseen switch at 0.
    Put(mod, switchModReads[n]++);
    return 0;
  };
  defaults.klvSwitchValueGet = [this](KlvHandle, int32_t n, int32_t* value) {
    auto it = switchValue.find(n);
    Put(value, it == switchValue.end() ? 0 : it->second.Next());
    return 0;
  };
  defaults.klvRobotHandleGet = [this](int32_t, KlvHandle* robot) {
    Put(robot, robotHandle);
    return 0;
  };
  defaults.klvRobotNameSizeOf = [this](KlvHandle, int32_t* size) {
    Put(size, robotNameSize.value_or(static_cast<int32_t>(robotName.size() + 1)));
    return 0;
  };
  // No room is kept for a NUL: "Braco1" into size 6 copies 6 bytes unterminated, size 7 adds the
  // NUL. With a null buffer or size <= 0 nothing is written, written included.
  defaults.klvRobotNameGet = [this](KlvHandle, char* buffer, int32_t size, int32_t* written) {
    if (buffer == nullptr || size <= 0) return 0;
    const size_t room = static_cast<size_t>(size);
    const size_t copied = std::min(room, robotName.size());
    std::memcpy(buffer, robotName.data(), copied);
    if (copied < room && robotNameTerminated) buffer[copied] = '\0';
    Put(written, static_cast<int32_t>(copied));
    return 0;
  };
  defaults.klvRobotServoCountGet = [this](KlvHandle, int32_t* count) {
    Put(count, servoCount);
    return 0;
  };
  defaults.klvRobotAuxOutputCountGet = [this](KlvHandle, int32_t* count) {
    Put(count, auxOutputCount);
    return 0;
  };
  defaults.klvScriptRunning = [this](KlvHandle, int32_t* flag) {
    Put(flag, running.Next());
    return 0;
  };
  defaults.klvSyntaxErr = [this](KlvHandle, int32_t* flag) {
    Put(flag, syntaxError.Next());
    return 0;
  };

  // Made current before registering, so lookups through Resolve find this fake.
  current = this;
  RegisterInProcessLibrary(kRobotLibraryFileName, &Resolve);
}

FakeRobotLibrary::~FakeRobotLibrary() {
  RegisterInProcessLibrary(kRobotLibraryFileName, nullptr);
  // A newer fake that took `current` over is left in place.
  if (current == this) current = nullptr;
}

void FakeRobotLibrary::Record(FakeCall call) {
  calls.push_back(std::move(call));
  // onCall sees the stored record before the override or default runs.
  if (onCall) onCall(calls.back());
}

// Entry points not listed get 0, which the entry points treat as success.
StatusCode FakeRobotLibrary::NextStatus(const char* name) {
  auto it = statuses.find(name);
  return it == statuses.end() ? 0 : it->second.Next();
}

std::string FakeRobotLibrary::Description(StatusCode status) const {
  if (describe) return describe(status);
  return "Fake description " + std::to_string(status);
}

std::vector<std::string> FakeRobotLibrary::CallNames() const {
  std::vector<std::string> names;
  names.reserve(calls.size());
  for (const FakeCall& call : calls) names.push_back(call.name);
  return names;
}

int FakeRobotLibrary::CountOf(const std::string& name) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const FakeCall& c) { return c.name == name; }));
}

std::vector<FakeCall> FakeRobotLibrary::CallsOf(const std::string& name) const {
  std::vector<FakeCall> result;
  for (const FakeCall& call : calls) {
    if (call.name == name) result.push_back(call);
  }
  return result;
}

void FakeRobotLibrary::SetSwitchWord(int32_t word) {
  // Word 5 (binary 101) makes switches 1 and 3 read 1 and switches 2 and 4..7 read 0; each is a
  // fresh single-value sequence, so earlier scripts and counts are replaced.
  for (int32_t n = 1; n <= 7; ++n) switchValue[n] = FakeSequence((word >> (n - 1)) & 1);
}
