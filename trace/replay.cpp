#include "trace/replay.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/panel_end.h"
#include "headless/headless_run.h"
#include "platform/loader.h"
#include "platform/panel_names.h"
#include "platform/shutdown.h"
#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "replay/replay_api.h"
#include "replay/trace_run.h"
#include "robotlib/robot_api.h"
#include "text/cp1252.h"
#include "trace/replay_folder.h"
#include "trovik/install_layout.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t kRecordsBefore = 3;

// The tool's own executable.
fs::path SelfPath() {
#ifdef _WIN32
  // Grown until the path fits: an install path has no MAX_PATH limit.
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(self.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), size);
    if (length == 0 || size >= (DWORD{1} << 16)) return fs::path();
    if (length < size) return fs::path(self.substr(0, length));
    self.assign(self.size() * 2, L'\0');
  }
#else
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error);
#endif
}

// The replay library beside the cell's library, in its folder "replay".
std::string ReplayLibraryPath() {
  fs::path lib = SelfPath().parent_path() / kLibraryDirFromExecutable / "replay" / "VarnelDLL.dll";
  return lib.lexically_normal().string();
}

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Binds the replay library where the panel asks for the cell's; where the
// recorded run could not load the cell's library, fails as it failed, with
// the system's code and text as recorded.
// The replay library is handed the recorded run that the tool has read, so
// that it does not read the trace again. It exports what the recorded
// library exported: an entry point recorded missing is not found.
class ReplayLoader : public Loader {
 public:
  ReplayLoader(std::string path, const TraceEvent* failure, const ReplayRun& run,
               const std::vector<bool>& missing)
      : path_(std::move(path)), failure_(failure), run_(run), missing_(missing) {}
  HMODULE Load(const char* fileName) override {
    const bool cell = fileName != nullptr && std::strcmp(fileName, kRobotLibraryFileName) == 0;
    if (cell && failure_ != nullptr) {
      const TraceLoadFailureRecord failed = failure_->AsLoadFailure();
      const auto code = static_cast<DWORD>(failed.code);
      NoteLoadFailure(code, Cp1252ToUtf8(failed.reason).c_str());
      SetLastError(code);
      return nullptr;
    }
    if (!cell) return SystemLoader().Load(fileName);
    HMODULE module = SystemLoader().Load(path_.c_str());
    auto* share = module != nullptr ? reinterpret_cast<replayShareRun_fn*>(
                                          SystemLoader().Resolve(module, kReplayShareRunName))
                                    : nullptr;
    // Without the extra (another library), the check after binding names it.
    if (share != nullptr) share(&run_, static_cast<int32_t>(sizeof(ReplayRun)));
    return module;
  }
  FARPROC Resolve(HMODULE module, const char* name) override {
    const int entry = name != nullptr ? KlvEntryPointIndex(name) : -1;
    if (entry >= 0 && missing_[static_cast<size_t>(entry)]) return nullptr;
    return SystemLoader().Resolve(module, name);
  }
  BOOL Release(HMODULE module) override { return SystemLoader().Release(module); }
  DWORD ModuleFileName(HMODULE module, char* buffer, DWORD size) override {
    return SystemLoader().ModuleFileName(module, buffer, size);
  }

 private:
  std::string path_;
  const TraceEvent* failure_;
  const ReplayRun& run_;
  const std::vector<bool>& missing_;
};

// Replaces every occurrence of from in text with to.
std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code error;
  const fs::path ca = fs::weakly_canonical(fs::path(a), error);
  const fs::path cb = fs::weakly_canonical(fs::path(b), error);
  return ca == cb;
}

struct Replay {
  std::vector<std::string> files;  // the recorded run's
  int run = 1;
  ReplayRun recorded;
  std::string libraryPath;       // the replay library's own
  std::string recordedPath;      // the library's path in the recorded run
  std::string folder;            // where the replay is recorded
  std::vector<int64_t> answers;  // the recorded box answers, in order
  size_t boxes = 0;              // boxes shown by the replay so far
  // The recorded signal (0 for none): an input, like the box answers. The
  // replay delivers it where the recorded run received it: in the box that
  // was never answered, else in the sleep after the last call that has no
  // sleep record (sleepsAfterLastCall recorded sleeps after the last call
  // before it), else in the message loop after the last press.
  int endSignal = 0;
  bool boxInterrupted = false;
  size_t sleepsAfterLastCall = 0;
  size_t sleptAfterLastCall = 0;
  std::vector<bool> missing;  // entry points the recorded library did not export
  // A trace of format version 2 or before: the version query, missing
  // entry points, the release, beeps and repaints were not recorded and
  // are not compared.
  bool newRecords = true;
  HeadlessRun* driver = nullptr;
  std::chrono::steady_clock::time_point began;
  HeadlessDesktop* desktop = nullptr;
  replayNextCall_fn* nextCall = nullptr;
  replayProgress_fn* progress = nullptr;
  bool finishing = false;
  // The run has press records: the replay presses where they are, and its
  // own are compared. A run without them (recorded before the recorder
  // kept them) has its presses inferred, and the replay's are not compared.
  bool pressesRecorded = false;
};

Replay* current = nullptr;

int64_t VirtualClockUs() {
  return current != nullptr && current->desktop != nullptr ? current->desktop->nowMs * 1000 : 0;
}

// Whether two records say the same, the replay library's path standing for
// the recorded library's.
bool Same(const Replay& r, const TraceEvent& want, const TraceEvent& got) {
  if (want.kind != got.kind) return false;
  if (want.kind == kTraceStart) return true;  // the build and the ring's size may differ
  if (want.fields.size() != got.fields.size()) return false;
  for (size_t i = 0; i < want.fields.size(); ++i) {
    const TraceField& a = want.fields[i];
    const TraceField& b = got.fields[i];
    if (want.kind == kTraceLibrary && i == 1) {
      if (!SamePath(b.text, r.libraryPath)) return false;
      continue;
    }
    if (a.tag != b.tag || a.number != b.number) return false;
    // The version prompt shows the path cut to its buffer: the recorded
    // path's shown part stands for the replay library's.
    const size_t shown = kModulePathSize - 1;
    const std::string text =
        want.kind == kTraceBoxOpen
            ? Substitute(a.text, r.recordedPath.substr(0, shown), r.libraryPath.substr(0, shown))
            : a.text;
    if (text != b.text) return false;
  }
  return true;
}

std::string RecordSeconds(int64_t us) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

// The records that format version 3 added: none of them is in an older
// trace.
bool NotInOlderTraces(const TraceEvent& e) {
  return e.kind == kTraceMissingEntry || e.kind == kTraceRelease || e.kind == kTraceBeep ||
         e.kind == kTraceRepaint || (e.kind == kTraceCall && e.Int(0) == kIndex_klvVersionGet);
}

// The replay's own records, compared with the recorded run's as they are
// read: the first one that differs is kept, the rest not read.
class CompareSink : public TraceSink {
 public:
  explicit CompareSink(const Replay& r) : r_(r) {}
  void RunBegins(const TraceFileInfo&) override { ++runs_; }
  bool Event(const TraceEvent& e) override {
    if (runs_ != 1) return false;
    // A trace recorded before presses were has none to compare with.
    if (e.kind == kTracePress && !r_.pressesRecorded) return true;
    if (!r_.newRecords && NotInOlderTraces(e)) return true;
    if (!started) {
      started = true;
      startUs = e.startUs;
    }
    const ReplayRun& want = r_.recorded;
    if (!want.End(matched) && Same(r_, want.Body(matched), e)) {
      want.Next(matched);
      return true;
    }
    differs = true;
    first = e;
    return false;
  }
  ReplayCursor matched;  // after the records equal to the recorded ones, from the first
  bool differs = false;
  TraceEvent first;  // the first replayed record that differs
  bool started = false;
  int64_t startUs = 0;  // the replay's first record's time

 private:
  const Replay& r_;
  int runs_ = 0;
};

// The verdict's line for a trace of an older format.
void SayWhatWasNotCompared(const Replay& r) {
  if (r.newRecords) return;
  std::printf(
      "not compared: the version query, missing entry points, the library's release, beeps and "
      "repaints (a trace of format version %u has no records of them)\n",
      static_cast<unsigned>(r.recorded.version));
}

// Compares the replay's own trace with the recorded run and says how it
// went. The exit code.
int Compare(const Replay& r) {
  std::vector<std::string> files;
  ReplayAddPath(r.folder, files);
  CompareSink sink(r);
  std::string errors;
  if (TraceReadFiles(files, sink, errors) != 0) {
    std::fprintf(stderr, "trovik-trace: the replay's own trace: %s", errors.c_str());
    return 2;
  }
  const ReplayRun& want = r.recorded;
  // Every kind is kept: the cursor's number is the record's place.
  const size_t i = want.End(sink.matched) ? want.count : want.Number(sink.matched);
  if (want.End(sink.matched) && !sink.differs) {
    size_t calls = 0, boxes = 0, macros = 0;
    for (ReplayCursor k; !want.End(k); want.Next(k)) {
      const TraceEvent& e = want.Body(k);
      calls += e.kind == kTraceCall;
      boxes += e.kind == kTraceBoxOpen;
      macros += e.kind == kTraceCall && e.Int(0) == kIndex_klvScriptMacroExecute;
    }
    const int64_t span = want.records.empty() ? 0 : want.endUs - want.startUs;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - r.began).count();
    std::printf("identical: %zu calls, %zu boxes, %zu macros, %s of recorded time in %.3f s\n",
                calls, boxes, macros, RecordSeconds(span).c_str(), seconds);
    SayWhatWasNotCompared(r);
    return 0;
  }
  // The recorded records named, read again with their times.
  const size_t from = i > kRecordsBefore ? i - kRecordsBefore : 0;
  const std::vector<TraceEvent> named =
      ReplayReadRecords(r.files, r.run, static_cast<uint32_t>(from), static_cast<uint32_t>(i + 1));
  std::printf("divergence at %s\n", ReplayWhere(r.recorded, sink.matched).c_str());
  std::printf("  recorded: %s\n", !want.End(sink.matched) && named.size() == i + 1 - from
                                      ? ReplayEventText(named.back(), want.startUs).c_str()
                                      : "(the run had ended)");
  std::printf("  replayed: %s\n", sink.differs ? ReplayEventText(sink.first, sink.startUs).c_str()
                                               : "(the replay had ended)");
  if (sink.differs && sink.first.kind == kTraceCall &&
      sink.first.AsCall().status == kReplayDiverged) {
    std::printf(
        "  (status %d: the replay library's answer to a call that is not the recorded one)\n",
        kReplayDiverged);
  }
  if (i > 0) {
    std::printf("the records before it:\n");
    for (size_t k = from; k < i && k - from < named.size(); ++k) {
      std::printf("  %zu: %s\n", k + 1, ReplayEventText(named[k - from], want.startUs).c_str());
    }
  }
  SayWhatWasNotCompared(r);
  return 1;
}

// Ends the replay and compares; the process ends with the comparison's
// exit code. The end record is the panel's own (its ending code, or its
// own exit); a replay abandoned (a divergence, a box the run did not show)
// ends with an unknown exit code, after the record that differs.
[[noreturn]] void Finish(Replay& r, bool abandoned) {
  r.finishing = true;
  if (abandoned) RecorderEnd(-1, 0);
  const int code = Compare(r);
  ReplayFolderRemove();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The shutdown's hook in the replay: the run ends as recorded, at the box
// that the request to end the panel closed.
void ReplayShutdown() {
  if (current != nullptr && !current->finishing) Finish(*current, true);
}

// The panel's code ended the process (a declined version, a library that
// could not be bound, a signal through the platform's shutdown): the
// recorder has written its end record.
void FinishAtExit() {
  if (current != nullptr && !current->finishing) Finish(*current, false);
}

bool Diverged(const Replay& r) {
  int32_t answered = 0, diverged = 0;
  if (r.progress != nullptr) r.progress(&answered, &diverged);
  return diverged != 0;
}

int32_t NextCall(const Replay& r) {
  int32_t entry = -1;
  if (r.nextCall != nullptr) r.nextCall(&entry);
  return entry;
}

// The replay's window destroyed as the panel's shutdown destroys it; false
// while there is none yet (the bind's version prompt).
bool DestroyReplayWindow(void* context) {
  auto* driver = static_cast<HeadlessRun*>(context);
  if (driver == nullptr || !driver->HasForm()) return false;
  driver->Close();
  return true;
}

// The panel's shutdown hook, run by the platform at the safe point where
// the recorded signal is delivered.
void ReplayShutdownHook() {
  PanelEndOnSignal(ShutdownSignal(), &DestroyReplayWindow,
                   current != nullptr ? current->driver : nullptr);
}

// Delivers the recorded signal at a safe point: the platform runs the
// panel's ending and ends the process, which compares (FinishAtExit).
[[noreturn]] void DeliverSignal(Replay& r) {
  NoteShutdownSignal(r.endSignal);
  ShutdownIfRequested();
  Finish(r, true);  // not reached: the signal was noted above
}

// The run: the boxes answered as recorded, and the replay ended where the
// recorded run ended or where it diverged.
class ReplayDriver : public HeadlessRun {
 public:
  ReplayDriver(HeadlessDesktop& desktop, Replay& r) : HeadlessRun(desktop), r_(r) {}

 protected:
  int AnswerBox(const BoxRecord& box) override {
    (void)box;
    if (Diverged(r_)) Finish(r_, true);
    if (r_.boxes < r_.answers.size() && r_.answers[r_.boxes] == kBoxClosedByEndRequest) {
      // The request to end the panel came while this box was open: it
      // comes again here, and the platform's shutdown closes the box
      // unanswered and ends the replay (ReplayShutdown) as the run ended.
      ++r_.boxes;
      NoteShutdownSignal(r_.endSignal != 0 ? static_cast<int>(r_.endSignal) : SIGTERM);
      ShutdownIfRequested();
    }
    if (r_.boxes < r_.answers.size()) return static_cast<int>(r_.answers[r_.boxes++]);
    if (r_.boxes == r_.answers.size() && r_.boxInterrupted) DeliverSignal(r_);
    // A box the run did not show: the comparison names it.
    ++r_.boxes;
    Finish(r_, true);
  }
  void Slept(DWORD, bool) override {
    if (Diverged(r_)) Finish(r_, true);
    // A run ended by a signal in a sleep after its last call.
    if (NextCall(r_) < 0 && r_.endSignal != 0 && !r_.boxInterrupted) {
      if (r_.sleptAfterLastCall == r_.sleepsAfterLastCall) DeliverSignal(r_);
      ++r_.sleptAfterLastCall;
    }
  }

 private:
  Replay& r_;
};

}  // namespace

int ReplayCommand(const std::vector<std::string>& files, int run) {
  static Replay r;
  r.began = std::chrono::steady_clock::now();
  std::string error;
  r.files = files;
  r.run = run;
  if (!ReplayLoadRun(files, run, r.recorded, error)) {
    std::fprintf(stderr, "trovik-trace: %s\n", error.c_str());
    return 2;
  }
  if (!r.recorded.ended) {
    std::fprintf(stderr,
                 "trovik-trace: run %d has no end record: it cannot be replayed to its end\n", run);
    return 2;
  }
  r.newRecords = r.recorded.version >= 3;
  r.missing.assign(kKlvEntryPointCount, false);
  size_t opened = 0;
  bool library = false;
  // Every record, a run of repeats counted out: its sleeps and calls count
  // for where the signal comes.
  for (ReplayCursor c; !r.recorded.End(c); r.recorded.Next(c)) {
    const TraceEvent& e = r.recorded.Body(c);
    if (e.kind == kTraceBoxOpen) ++opened;
    if (e.kind == kTraceBoxClose) r.answers.push_back(e.AsBoxClose().answer);
    if (e.kind == kTracePress) r.pressesRecorded = true;
    if (e.kind == kTraceLibrary && r.recordedPath.empty()) r.recordedPath = e.AsLibrary().path;
    if (e.kind == kTraceLibrary) library = true;
    // The bind's missing entry points come before its library record.
    const int64_t entry = e.kind == kTraceMissingEntry ? e.AsMissingEntry().entry : -1;
    if (!library && entry >= 0 && entry < kKlvEntryPointCount) {
      r.missing[static_cast<size_t>(entry)] = true;
    }
    if (e.kind == kTraceCall) r.sleepsAfterLastCall = 0;
    if (e.kind == kTraceSleep) ++r.sleepsAfterLastCall;
    // The signal is the run's input; its exit code is the panel's to give.
    // One the panel does not act on never reaches it: the replayed end
    // then differs.
    if (e.kind == kTraceEnd && IsShutdownSignal(static_cast<int>(e.AsEnd().signal))) {
      r.endSignal = static_cast<int>(e.AsEnd().signal);
    }
  }
  r.boxInterrupted = opened > r.answers.size();
  r.libraryPath = ReplayLibraryPath();
  std::error_code missing;
  if (!fs::is_regular_file(fs::path(r.libraryPath), missing)) {
    std::fprintf(stderr, "trovik-trace: the replay library %s is missing\n", r.libraryPath.c_str());
    return 2;
  }
  std::string list;
  for (const std::string& f : files) {
#ifdef _WIN32
    list += (list.empty() ? "" : ";") + f;
#else
    list += (list.empty() ? "" : ":") + f;
#endif
  }
  SetVariable("TROVIK_REPLAY_TRACE", list);
  SetVariable("TROVIK_REPLAY_RUN", std::to_string(run));

  r.folder = ReplayFolderMake(error);
  if (r.folder.empty()) {
    std::fprintf(stderr, "trovik-trace: cannot make the replay's folder %s\n", error.c_str());
    return 2;
  }

  // A run whose cell library did not load: its load failure comes before
  // any library record.
  const TraceEvent* failure = nullptr;
  for (size_t i = 0; i < r.recorded.records.size(); ++i) {
    const TraceEvent& e = r.recorded.Body(i);
    if (e.kind == kTraceLibrary) break;
    if (e.kind == kTraceLoadFailure && e.AsLoadFailure().file == kRobotLibraryFileName) {
      failure = &e;
      break;
    }
  }
  ReplayLoader loader(r.libraryPath, failure, r.recorded, r.missing);
  SetLoader(&loader);
  HeadlessDesktop desktop;
  r.desktop = &desktop;
  current = &r;
  std::atexit(&FinishAtExit);  // before the recorder's: runs after it
  SetShutdownHook(&ReplayShutdown);
  TraceWriterSetClock(&VirtualClockUs);
  // The replay's own trace is read once the replay has ended.
  TraceWriterHoldWrites(true);
  if (!RecorderOpen(r.folder, uint64_t{1} << 40)) {
    std::fprintf(stderr, "trovik-trace: cannot record the replay in %s\n", r.folder.c_str());
    current = nullptr;
    ReplayFolderRemove();
    return 2;
  }
  ReplayDriver driver(desktop, r);
  r.driver = &driver;
  SetShutdownHook(&ReplayShutdownHook);
  std::string why;
  if (!driver.Open(&why, false)) Finish(r, true);
  HMODULE module = RobotApi.Module;
  r.nextCall = reinterpret_cast<replayNextCall_fn*>(GetProcAddress(module, kReplayNextCallName));
  r.progress = reinterpret_cast<replayProgress_fn*>(GetProcAddress(module, kReplayProgressName));
  if (r.nextCall == nullptr || r.progress == nullptr) {
    std::fprintf(stderr, "trovik-trace: %s is not the replay library\n", r.libraryPath.c_str());
    current = nullptr;  // no comparison at exit
    ReplayFolderRemove();
    return 2;
  }
  if (r.pressesRecorded) {
    // The buttons, pressed in the order of their press records: each
    // handler returns before the next press, as on the panel's window.
    for (size_t i = 0; i < r.recorded.records.size(); ++i) {
      const TraceEvent& e = r.recorded.Body(i);
      if (e.kind != kTracePress) continue;
      const std::string& control = e.AsPress().control;
      if (control == kLoadConfigurationButtonName) {
        driver.PressLoadConfiguration();
      } else if (control == kReadSwitchButtonName) {
        driver.PressReadSwitch();
      } else {
        break;  // no button of the window: the comparison names the press
      }
      if (Diverged(r)) break;
    }
  } else {
    // The buttons, pressed where the trace shows their first call.
    for (;;) {
      const int32_t next = NextCall(r);
      if (next == kIndex_klvConfigFileLoad) {
        driver.PressLoadConfiguration();
      } else if (next == kIndex_klvSwitchModGet) {
        driver.PressReadSwitch();
      } else {
        break;
      }
      if (Diverged(r)) break;
    }
  }
  if (Diverged(r)) Finish(r, true);
  // A signal after the last press reaches the panel in its message loop;
  // without one the window is closed as the operator closes it.
  if (r.endSignal != 0) DeliverSignal(r);
  driver.Close();
  PanelEndClosed();
  Finish(r, false);
}

namespace {

// The lines of a message as one line, joined by "; ".
std::string OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "; ");
  }
  return text;
}

// Runs the tool itself with args, its standard output and error caught in
// out; its exit code, -1 when it could not be started or did not exit.
int RunSelf(const std::vector<std::string>& args, std::string& out) {
#ifdef _WIN32
  // cmd /c takes the line without its outer quotes.
  std::wstring line = L"\"\"" + SelfPath().wstring() + L"\"";
  for (const std::string& a : args) line += L" \"" + fs::path(a).wstring() + L"\"";
  line += L" 2>&1\"";
  FILE* pipe = _wpopen(line.c_str(), L"rb");
#else
  auto quoted = [](const std::string& a) { return "'" + Substitute(a, "'", "'\\''") + "'"; };
  std::string line = quoted(SelfPath().string());
  for (const std::string& a : args) line += " " + quoted(a);
  line += " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
#endif
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
#ifdef _WIN32
  return _pclose(pipe);
#else
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace

int ReplayAllCommand(const std::vector<std::string>& files) {
  std::string error;
  const int runs = ReplayCountRuns(files, error);
  if (runs < 0) {
    std::fprintf(stderr, "trovik-trace: %s\n", OneLine(error).c_str());
    return 2;
  }
  int replayed = 0;
  int code = 0;
  for (int run = 1; run <= runs; ++run) {
    // Only whether the run is whole and ended, and its process: none of its
    // records kept (its own process reads them).
    ReplayRun recorded;
    std::string why;
    const bool whole = ReplayLoadRun(files, run, recorded, why, [](uint8_t) { return false; });
    std::printf("run %d (process %u): ", run, recorded.pid);
    if (!whole || !recorded.ended) {
      std::printf("skipped: %s\n", whole ? "it has no end record" : OneLine(why).c_str());
      continue;
    }
    // Each run in a process of its own: the panel's window, its library
    // and the recorder are process-wide, and the panel's code may end the
    // process itself.
    std::vector<std::string> args = {"replay", "--run", std::to_string(run)};
    args.insert(args.end(), files.begin(), files.end());
    std::string said;
    const int result = RunSelf(args, said);
    ++replayed;
    if (said.empty() || said.back() != '\n') said += '\n';
    std::fputs(said.c_str(), stdout);
    if (result == 0) continue;
    code = result == 1 && code != 2 ? 1 : 2;
  }
  std::fflush(stdout);
  if (replayed == 0) {
    std::fprintf(stderr, "trovik-trace: no complete run to replay\n");
    return 2;
  }
  return code;
}
