/*
 * Install swaps each RobotApi slot for a thunk specialized by entry-point index and function type.
 * While a recorder is active, each thunk appends the call's name, integer arguments, first text
 * argument and the last sleep, then forwards to the saved library slot. Restore rebinds only slots
 * that still hold a thunk.
 */
#include "tests/reliability/call_recorder.h"

#include "robotlib/robot_api.h"

namespace {

// The recorder thunks append to; while null they only forward.
CallRecorder* active = nullptr;
void* realSlots[kKlvEntryPointCount] = {};

void Add(RecordedCall& call, int32_t value) {
  call.numbers.push_back(value);
}
// Keeps only the first non-null text argument.
void Add(RecordedCall& call, const char* text) {
  if (call.text.empty() && text != nullptr) call.text = text;
}
// Other pointer arguments are not recorded.
template <class T>
void Add(RecordedCall&, T*) {}

template <int I, class Fn>
struct Thunk;

template <int I, class... A>
struct Thunk<I, StatusCode KLV_CALL(A...)> {
  static StatusCode KLV_CALL Call(A... args) {
    if (active != nullptr) {
      RecordedCall call{kKlvEntryPointNames[I], {}, {}, active->lastSleepMs};
      (Add(call, args), ...);
      active->calls.push_back(std::move(call));
    }
    return reinterpret_cast<StatusCode(KLV_CALL*)(A...)>(realSlots[I])(args...);
  }
};

}  // namespace

void CallRecorder::Install() {
  active = this;
// The check stops a second Install from saving a thunk as the library's own slot.
#define RECORDER_SWAP(name, params)                                    \
  if (RobotApi.name != &Thunk<kIndex_##name, name##_fn>::Call) {       \
    realSlots[kIndex_##name] = reinterpret_cast<void*>(RobotApi.name); \
    RobotApi.name = &Thunk<kIndex_##name, name##_fn>::Call;            \
  }
  KLV_ENTRY_POINTS(RECORDER_SWAP)
#undef RECORDER_SWAP
}

void CallRecorder::Restore() {
#define RECORDER_BACK(name, params)                                         \
  if (RobotApi.name == &Thunk<kIndex_##name, name##_fn>::Call) {            \
    RobotApi.name = reinterpret_cast<name##_fn*>(realSlots[kIndex_##name]); \
  }
  KLV_ENTRY_POINTS(RECORDER_BACK)
#undef RECORDER_BACK
  if (active == this) active = nullptr;
}
