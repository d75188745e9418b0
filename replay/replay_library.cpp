// The replay library "VarnelDLL.dll": the 89 entry points answered from a
// recorded trace (replay_api.h). Every call is checked against the next
// recorded call (the entry point, the numbers and texts passed, which out
// pointers are null, the buffers' capacities) and answered with its status,
// its out numbers and its out texts, byte for byte as recorded (a text that
// filled its buffer unterminated as it was), cut to the capacity the
// caller passes. A folded run of repeated polls is answered from its run
// record, its repetitions counted down, never unfolded into memory.
// The first call that the trace does not answer fails with kReplayDiverged
// and every call after it too; klvErrMsgGet says so and names the record,
// its line in the export, its offset and time in the run, what was called
// and what was recorded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "replay/replay_api.h"
#include "replay/trace_run.h"
#include "trace/trace_reader.h"

#if defined(_WIN32)
#define REPLAY_EXPORT
#else
#define REPLAY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
#define REPLAY_DECLARE(name, params) REPLAY_EXPORT name##_fn name;
KLV_ENTRY_POINTS(REPLAY_DECLARE)
#undef REPLAY_DECLARE
REPLAY_EXPORT replayNextCall_fn replayNextCall;
REPLAY_EXPORT replayProgress_fn replayProgress;
REPLAY_EXPORT replayShareRun_fn replayShareRun;
}

namespace {

struct Replay {
  std::mutex mu;
  bool loaded = false;
  std::vector<std::string> files;
  int runNumber = 1;
  ReplayRun own;                      // the run as the library read it
  const ReplayRun* shared = nullptr;  // or as the binding process handed it
  const ReplayRun& Run() const { return shared != nullptr ? *shared : own; }
  ReplayCursor next;  // the record to look at for the next call
  int32_t answered = 0;
  bool diverged = false;
  std::string failure;  // klvErrMsgGet's text for kReplayDiverged
};

// The head of the description of kReplayDiverged: what the status means,
// then where ("at record ...", "after record ...").
constexpr char kNotRecorded[] = "Not the recorded call ";

// Released when the library is unloaded.
Replay& R() {
  static Replay r;
  return r;
}

// The records the library answers from: the calls, the library record
// (the version) and the end (where the run stops).
bool Answers(uint8_t kind) {
  return kind == kTraceCall || kind == kTraceLibrary || kind == kTraceEnd;
}

void Load(Replay& r) {
  if (r.loaded) return;
  r.loaded = true;
  const char* paths = std::getenv("TROVIK_REPLAY_TRACE");
  const char* runText = std::getenv("TROVIK_REPLAY_RUN");
  r.runNumber = runText != nullptr ? std::atoi(runText) : 1;
  std::string error;
  if (paths == nullptr || *paths == '\0') {
    error = "TROVIK_REPLAY_TRACE names no trace";
  } else {
    r.files = ReplaySplitPaths(paths);
    if (r.shared == nullptr) ReplayLoadRun(r.files, r.runNumber, r.own, error, &Answers);
  }
  if (!error.empty()) {
    r.diverged = true;
    r.failure = "the trace cannot be replayed: " + error;
  }
}

// The record at the cursor as its export line, read again from the trace
// with its times.
std::string RecordedText(const Replay& r, const ReplayCursor& at) {
  const uint32_t number = r.Run().Number(at);
  const std::vector<TraceEvent> read = ReplayReadRecords(r.files, r.runNumber, number, number + 1);
  return ReplayEventText(read.empty() ? r.Run().Body(at) : read[0], r.Run().startUs);
}

// The next call record from r.next on, or the run's end.
ReplayCursor NextCall(const Replay& r) {
  const ReplayRun& run = r.Run();
  ReplayCursor c = r.next;
  while (!run.End(c) && run.Body(c).kind != kTraceCall) run.Next(c);
  return c;
}

// What was called, as a list of the arguments passed.
struct Called {
  std::string text;
  void Add(const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  }
};

// Checks the parameters against the recorded ones (fill false) or writes
// the recorded out values (fill true); with describe, lists what was called
// (only for a call that differs: a call that matches builds no text).
struct Params {
  Params(const TraceEvent& event, bool fillOuts, bool describeCall = false)
      : e(event), fill(fillOuts), describe(describeCall) {}
  const TraceEvent& e;
  bool fill;
  bool describe;
  size_t i = TraceEvent::kCallParams;
  bool ok = true;
  Called called;

  const TraceField* Next() { return i < e.fields.size() ? &e.fields[i++] : nullptr; }
};

void Match(Params&) {}
template <class... Rest>
void Match(Params& p, int32_t value, Rest... rest);
template <class... Rest>
void Match(Params& p, int32_t* out, Rest... rest);
template <class... Rest>
void Match(Params& p, const char* text, Rest... rest);
template <class... Rest>
void Match(Params& p, char* buffer, int32_t capacity, Rest... rest);

template <class... Rest>
void Match(Params& p, int32_t value, Rest... rest) {
  const TraceField* f = p.Next();
  if (p.describe) p.called.Add(std::to_string(value));
  if (f == nullptr || f->tag != kTagInt || f->number != value) p.ok = false;
  Match(p, rest...);
}
template <class... Rest>
void Match(Params& p, int32_t* out, Rest... rest) {
  const TraceField* f = p.Next();
  if (p.describe) p.called.Add(out == nullptr ? "null out" : "out");
  if (f == nullptr || f->tag != (out == nullptr ? kTagNullOut : kTagOutInt)) {
    p.ok = false;
  } else if (p.fill && out != nullptr) {
    *out = static_cast<int32_t>(f->number);
  }
  Match(p, rest...);
}
template <class... Rest>
void Match(Params& p, const char* text, Rest... rest) {
  const TraceField* f = p.Next();
  if (p.describe) {
    std::string shown = "null";
    if (text != nullptr) {
      shown.assign(1, '"');
      shown.append(text, strnlen(text, kTraceMaxText));
      shown.push_back('"');
    }
    p.called.Add(shown);
  }
  if (f == nullptr) {
    p.ok = false;
  } else if (text == nullptr) {
    p.ok = p.ok && f->tag == kTagNullText;
  } else {
    // The recorder cuts texts to kTraceMaxText bytes.
    const size_t length = strnlen(text, kTraceMaxText);
    p.ok = p.ok && f->tag == kTagText && f->text.size() == length &&
           std::memcmp(f->text.data(), text, length) == 0;
  }
  Match(p, rest...);
}
template <class... Rest>
void Match(Params& p, char* buffer, int32_t capacity, Rest... rest) {
  const TraceField* f = p.Next();
  const TraceField* size = p.Next();
  const bool none = buffer == nullptr || capacity <= 0;
  if (p.describe) {
    p.called.Add(buffer == nullptr ? "null buffer" : "buffer");
    p.called.Add(std::to_string(capacity));
  }
  if (f == nullptr || size == nullptr || f->tag != (none ? kTagNullText : kTagOutText) ||
      size->tag != kTagInt || size->number != capacity) {
    p.ok = false;
  } else if (p.fill && !none) {
    // Byte for byte as the library left it: the recorder keeps the bytes up
    // to the terminator or the capacity, so a text as long as the capacity
    // was left unterminated and stays so.
    const size_t room = static_cast<size_t>(capacity);
    const size_t n = f->text.size() < room ? f->text.size() : room;
    std::memcpy(buffer, f->text.data(), n);
    if (n < room) buffer[n] = '\0';
  }
  Match(p, rest...);
}

// The version out of klvVersionGet(int32_t* version).
void FillVersion(int64_t, ...) {}
void FillVersion(int64_t version, int32_t* out) {
  if (out != nullptr) *out = static_cast<int32_t>(version);
}

template <class... Args>
StatusCode Answer(int index, Args... args) {
  Replay& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  Load(r);
  if (r.diverged) return kReplayDiverged;
  const ReplayRun& run = r.Run();
  // A trace of format version 2 or before has no call of the version
  // query: the library record that follows holds the answer.
  if (index == kIndex_klvVersionGet) {
    ReplayCursor lib = r.next;
    while (!run.End(lib) && run.Body(lib).kind != kTraceCall &&
           run.Body(lib).kind != kTraceLibrary) {
      run.Next(lib);
    }
    if (!run.End(lib) && run.Body(lib).kind == kTraceLibrary) {
      FillVersion(run.Body(lib).AsLibrary().version, args...);
      run.Next(lib);
      r.next = lib;
      return 0;
    }
  }
  ReplayCursor at = NextCall(r);
  if (run.End(at)) {
    static const TraceEvent kNone;
    Params p(kNone, false, true);
    Match(p, args...);
    r.diverged = true;
    r.failure = kNotRecorded + ReplayWhere(run, at) + ": the run has no more calls; called " +
                kKlvEntryPointNames[index] + "(" + p.called.text + ")";
    return kReplayDiverged;
  }
  const TraceEvent& e = run.Body(at);
  Params check(e, false);
  Match(check, args...);
  if (e.Int(0) != index || !check.ok || check.i != e.fields.size()) {
    Params said(e, false, true);
    Match(said, args...);
    r.diverged = true;
    // What was called and the recorded entry point first: the panel's
    // error box holds 255 characters.
    const int64_t recorded = e.Int(0);
    const char* recordedName =
        recorded >= 0 && recorded < kKlvEntryPointCount ? kKlvEntryPointNames[recorded] : "a call";
    r.failure = kNotRecorded + ("at " + ReplayWhere(run, at)) + ": called " +
                kKlvEntryPointNames[index] + "(" + said.called.text + "); recorded " +
                recordedName + " " + RecordedText(r, at);
    return kReplayDiverged;
  }
  Params fill(e, true);
  Match(fill, args...);
  run.Next(at);
  r.next = at;
  ++r.answered;
  return static_cast<StatusCode>(e.AsCall().status);
}

// The description of kReplayDiverged, asked for once the replay failed.
bool OwnStatus(StatusCode status) {
  Replay& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  return status == kReplayDiverged && r.diverged;
}

}  // namespace

// Each export answers from the trace, its parameters typed by the one list.
#define REPLAY_ARG(name, i, arg) KlvEntryArg<name##_fn, i> arg
#define REPLAY_COUNT_(_1, _2, _3, _4, _5, n, ...) n
#define REPLAY_COUNT(...) REPLAY_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 5, 4, 3, 2, 1, 0)
#define REPLAY_CAT_(a, b) a##b
#define REPLAY_CAT(a, b) REPLAY_CAT_(a, b)
#define REPLAY_PARAMS_0(name)
#define REPLAY_PARAMS_1(name, a) REPLAY_ARG(name, 0, a)
#define REPLAY_PARAMS_2(name, a, b) REPLAY_PARAMS_1(name, a), REPLAY_ARG(name, 1, b)
#define REPLAY_PARAMS_3(name, a, b, c) REPLAY_PARAMS_2(name, a, b), REPLAY_ARG(name, 2, c)
#define REPLAY_PARAMS_4(name, a, b, c, d) REPLAY_PARAMS_3(name, a, b, c), REPLAY_ARG(name, 3, d)
#define REPLAY_PARAMS_5(name, a, b, c, d, e) \
  REPLAY_PARAMS_4(name, a, b, c, d), REPLAY_ARG(name, 4, e)
#define REPLAY_ENTRY(name, ...)                                                                 \
  extern "C" StatusCode KLV_CALL name(                                                          \
      REPLAY_CAT(REPLAY_PARAMS_, REPLAY_COUNT(__VA_ARGS__))(name __VA_OPT__(, ) __VA_ARGS__)) { \
    return Answer(kIndex_##name __VA_OPT__(, ) __VA_ARGS__);                                    \
  }

// clang-format off
REPLAY_ENTRY(klvVersionGet, version)
REPLAY_ENTRY(klvLptPortAddrGet, lpt, address)
REPLAY_ENTRY(klvConfigModified, modified)
REPLAY_ENTRY(klvConfigFileLoad, fileName)
REPLAY_ENTRY(klvConfigFileSave, fileName)
REPLAY_ENTRY(klvConfigClear)
REPLAY_ENTRY(klvConfigNameSizeOf, size)
REPLAY_ENTRY(klvConfigNameGet, buffer, size, written)
REPLAY_ENTRY(klvModConfigNameGet, mod)
REPLAY_ENTRY(klvModHardwareGet, mod)
REPLAY_ENTRY(klvModSensorsGet, mod)
REPLAY_ENTRY(klvModRobotsGet, mod)
REPLAY_ENTRY(klvModPosAuxWaitGet, mod)
REPLAY_ENTRY(klvLptEiHandleGet, id, ei)
REPLAY_ENTRY(klvLptEiNameSizeOf, ei, size)
REPLAY_ENTRY(klvLptEiNameGet, ei, buffer, size, written)
REPLAY_ENTRY(klvLptEiPortInfoGet, ei, lpt, irq)
REPLAY_ENTRY(klvLptEiMonitorSet, ei, on)
REPLAY_ENTRY(klvLptEiMonitorGet, ei, on)
REPLAY_ENTRY(klvLptEiEnable, ei)
REPLAY_ENTRY(klvLptEiDisable, ei)
REPLAY_ENTRY(klvLptEiResponding, responding)
REPLAY_ENTRY(klvLptEiTimeoutSet, ei, milliseconds)
REPLAY_ENTRY(klvLptEiTimeoutGet, ei, milliseconds)
REPLAY_ENTRY(klvLptEiFreqGet, ei, hertz)
REPLAY_ENTRY(klvScriptExecute, robot, mode)
REPLAY_ENTRY(klvScriptLinesExecute, robot, lines, mode)
REPLAY_ENTRY(klvScriptLinesSyntaxCheck, robot, lines, ok)
REPLAY_ENTRY(klvScriptMacroListSizeOf, robot, size)
REPLAY_ENTRY(klvScriptMacroListGet, robot, buffer, size, written)
REPLAY_ENTRY(klvScriptMacroExecute, robot, macro, mode)
REPLAY_ENTRY(klvScriptPause, robot)
REPLAY_ENTRY(klvScriptUnPause, robot)
REPLAY_ENTRY(klvScriptHalt, robot)
REPLAY_ENTRY(klvScriptRunning, robot, running)
REPLAY_ENTRY(klvScriptLineCurGet, robot, line)
REPLAY_ENTRY(klvRobotCreate, name, robot)
REPLAY_ENTRY(klvRobotDelete, robot)
REPLAY_ENTRY(klvRobotHandleGet, id, robot)
REPLAY_ENTRY(klvRobotNameSet, robot, name)
REPLAY_ENTRY(klvRobotNameSizeOf, robot, size)
REPLAY_ENTRY(klvRobotNameGet, robot, buffer, size, written)
REPLAY_ENTRY(klvRobotServoCountGet, robot, count)
REPLAY_ENTRY(klvRobotAuxOutputCountGet, robot, count)
REPLAY_ENTRY(klvRobotServoAssign, robot, servo, channel)
REPLAY_ENTRY(klvRobotServoUnassign, robot, servo)
REPLAY_ENTRY(klvRobotAuxOutputAssign, robot, output, channel)
REPLAY_ENTRY(klvRobotAuxOutputUnassign, robot, output)
REPLAY_ENTRY(klvRobotScriptFileAssign, robot, fileName)
REPLAY_ENTRY(klvRobotScriptAssign, robot, scriptText)
REPLAY_ENTRY(klvRobotScriptNameSizeOf, robot, size)
REPLAY_ENTRY(klvRobotScriptNameGet, robot, buffer, size, written)
REPLAY_ENTRY(klvRobotScriptSizeOf, robot, size)
REPLAY_ENTRY(klvRobotScriptGet, robot, buffer, size, written)
REPLAY_ENTRY(klvRobotActionGet, robot, action)
REPLAY_ENTRY(klvRobotRestart, robot)
REPLAY_ENTRY(klvRobotPropertySet, robot, property, value)
REPLAY_ENTRY(klvRobotPropertyGet, robot, property, value)
REPLAY_ENTRY(klvRobotStageGet, robot, stage)
REPLAY_ENTRY(klvRobotHalt, robot)
REPLAY_ENTRY(klvRobotModMoveGet, robot, mod)
REPLAY_ENTRY(klvRobotModNameGet, robot, mod)
REPLAY_ENTRY(klvRobotModScriptGet, robot, mod)
REPLAY_ENTRY(klvRobotModDefGet, robot, mod)
REPLAY_ENTRY(klvRobotModServoPropsGet, robot, mod)
REPLAY_ENTRY(klvServoPhasesGet, robot, servo, phase)
REPLAY_ENTRY(klvServoJump, robot, servo, position)
REPLAY_ENTRY(klvServoStartMoving, robot, servo, target, speed)
REPLAY_ENTRY(klvServoStopMoving, robot, servo)
REPLAY_ENTRY(klvServoPowerAll, robot, on)
REPLAY_ENTRY(klvServoPropertySet, robot, servo, property, value)
REPLAY_ENTRY(klvServoPropertyGet, robot, servo, property, value)
REPLAY_ENTRY(klvServoEiInfoGet, robot, servo, channel)
REPLAY_ENTRY(klvAuxOutputSet, robot, output, value)
REPLAY_ENTRY(klvAuxOutputGet, robot, output, value)
REPLAY_ENTRY(klvAuxOutputEiInfoGet, robot, output, channel)
REPLAY_ENTRY(klvAdcValueGet, ei, channel, value)
REPLAY_ENTRY(klvAdcModGet, ei, channel, mod)
REPLAY_ENTRY(klvSwitchValueGet, ei, switchNumber, value)
REPLAY_ENTRY(klvSwitchModGet, ei, switchNumber, mod)
REPLAY_ENTRY(klvSyntaxErr, robot, occurred)
REPLAY_ENTRY(klvSyntaxErrNameSizeOf, robot, size)
REPLAY_ENTRY(klvSyntaxErrNameGet, robot, buffer, size, written)
REPLAY_ENTRY(klvSyntaxErrTokenSizeOf, robot, size)
REPLAY_ENTRY(klvSyntaxErrTokenGet, robot, buffer, size, written)
REPLAY_ENTRY(klvSyntaxErrRowGet, robot, row)
REPLAY_ENTRY(klvSyntaxErrColGet, robot, column)
// clang-format on

// The error texts: the library's own for kReplayDiverged once a call has
// failed, the recorded ones otherwise.
extern "C" StatusCode KLV_CALL klvErrMsgSizeOf(StatusCode status, int32_t* size) {
  if (!OwnStatus(status)) return Answer(kIndex_klvErrMsgSizeOf, status, size);
  if (size == nullptr) return kReplayDiverged;
  *size = static_cast<int32_t>(R().failure.size() + 1);
  return 0;
}

extern "C" StatusCode KLV_CALL klvErrMsgGet(StatusCode status, char* buffer, int32_t size,
                                            int32_t* written) {
  if (!OwnStatus(status)) return Answer(kIndex_klvErrMsgGet, status, buffer, size, written);
  if (buffer == nullptr || size <= 0) return kReplayDiverged;
  const int n = std::snprintf(buffer, static_cast<size_t>(size), "%s", R().failure.c_str());
  if (written != nullptr) *written = n < size ? n : size - 1;
  return 0;
}

extern "C" StatusCode KLV_CALL replayNextCall(int32_t* entry) {
  Replay& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  Load(r);
  const ReplayCursor at = NextCall(r);
  const ReplayRun& run = r.Run();
  if (entry != nullptr) {
    *entry = r.diverged || run.End(at) ? -1 : static_cast<int32_t>(run.Body(at).Int(0));
  }
  return 0;
}

extern "C" StatusCode KLV_CALL replayProgress(int32_t* answered, int32_t* diverged) {
  Replay& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  if (answered != nullptr) *answered = r.answered;
  if (diverged != nullptr) *diverged = r.diverged ? 1 : 0;
  return 0;
}

extern "C" StatusCode KLV_CALL replayShareRun(const ReplayRun* run, int32_t size) {
  Replay& r = R();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.loaded || run == nullptr || size != static_cast<int32_t>(sizeof(ReplayRun))) {
    return kReplayDiverged;
  }
  r.shared = run;
  return 0;
}
