// One run: the headless run of the panel's window (headless/), pressed as an
// operator would (load the configuration, then the sort cycle), with the
// cycle ended at the duration the way an operator can: the Ei goes away and
// the cycle's prompt is answered Cancel.
#include "study/study_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "cell/cell_state.h"
#include "headless/headless_desktop.h"
#include "headless/run_folder.h"
#include "platform/panel_names.h"
#include "platform/winapi.h"
#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "robotlib/robot_api.h"
#include "study/study_config.h"
#include "timeline/event_log_reader.h"

namespace {

// Past the duration by this much, every prompt is answered Cancel.
constexpr int64_t kGiveUpAfterMs = 3600000;

void Copy(char* to, size_t size, const std::string& text) {
  std::snprintf(to, size, "%s", text.c_str());
}

// A run's trace is kept whole, in one file: a ring that dropped the start of
// a shift could not be replayed.
constexpr uint64_t kWholeTraceBytes = uint64_t{1} << 40;

// The desktop whose virtual clock times the run's trace; the records of a
// run are timed as the panel's sleeps moved it, not by the wall clock.
const HeadlessDesktop* gTraceClock = nullptr;

int64_t VirtualClockUs() {
  return gTraceClock != nullptr ? gTraceClock->nowMs * 1000 : 0;
}

// Clears the library's configuration, which closes its event log. The call
// is the study's, not the panel's: with the recorder on it goes to the
// library itself rather than through the recording thunk, so that the trace
// holds only what the panel did.
void ClearConfiguration() {
  if (RecordedRobotApi.klvConfigClear != nullptr) {
    RecordedRobotApi.klvConfigClear();
  } else if (RobotApi.klvConfigClear != nullptr) {
    RobotApi.klvConfigClear();
  }
}

// The desktop before the run that uses it, so that it is made first and
// destroyed last.
struct StudyDesktop {
  HeadlessDesktop desktop_;
};

// The study's run: the figures taken at exactly the duration, the cycle
// ended at the completion poll after it, every box that the run did not
// plan noted as a fault.
class Run : private StudyDesktop, public HeadlessRun {
 public:
  explicit Run(const RunPlan& plan)
      : HeadlessRun(desktop_), plan_(plan), outagesPlanned_(SchedulesEiOutages(plan.configText)) {}

  void Make(RunResult& r);

 private:
  int AnswerBox(const BoxRecord& box) override;
  void ClockReached() override {
    reached_ = true;
    AtDuration();
  }
  void Slept(DWORD ms, bool completionPoll) override;
  void MacroStarted() override { Check(Snapshot()); }

  bool Cycling() const { return Phase() != CyclePhase::Idle; }
  void Check(const CellSnapshot& s) {
    ++result_->conservationChecks;
    if (!result_->conserved) return;
    std::string problem = ConservationProblem(s);
    if (!problem.empty()) {
      result_->conserved = 0;
      Copy(result_->conservationText, sizeof result_->conservationText, problem);
    }
  }
  void AtDuration();
  void NoteFault(const std::string& text) {
    if (result_->faultText[0] == '\0') Copy(result_->faultText, sizeof result_->faultText, text);
  }

  const RunPlan& plan_;
  RunResult* result_ = nullptr;
  std::vector<std::string> setupBoxes_;
  bool reached_ = false;
  bool plannedEnd_ = false;
  // The configuration schedules Ei outages: its prompts inside the duration
  // are answered Retry as the outage lasts, and are no fault.
  const bool outagesPlanned_;
};

int Run::AnswerBox(const BoxRecord& box) {
  const std::string& text = box.text;
  if (!Cycling()) {
    // Before the window exists a failed binding ends the process: say why.
    if (!HasForm()) std::fprintf(stderr, "trovik-study: %s\n", text.c_str());
    setupBoxes_.push_back(text);
    return FirstButtonAnswer(box.style);
  }
  const bool givingUp = ClockMs() > plan_.durationMs + kGiveUpAfterMs;
  if (IsCyclePrompt(box)) {
    if (Ending() || givingUp) {
      plannedEnd_ = Ending();
      return IDCANCEL;
    }
    // The outage itself is counted from the log.
    if (!reached_ && !outagesPlanned_) NoteFault(text);
    return IDRETRY;
  }
  if (IsEiPromptText(text)) {
    if (!reached_ && !outagesPlanned_) NoteFault(text);
    // Past the duration the sweep need not wait for the Ei: Cancel gives up
    // this switch, and the cycle reaches the completion poll that ends it.
    return reached_ || givingUp ? IDCANCEL : IDRETRY;
  }
  if (outagesPlanned_ && !reached_ && text.rfind(kSwitchTimeoutText, 0) == 0) {
    // The switch's mod is refreshed only by the Ei's scans: in a cell whose
    // Ei goes down by schedule, its time-out is that outage's, as the
    // panel shows one when an outage outlasts its wait.
    return IDRETRY;
  }
  NoteFault(text);
  // Cell faults are counted from the event log; any other box here is one.
  if (text.find("Cell fault") == std::string::npos) ++result_->otherBoxes;
  if ((box.style & MB_TYPEMASK) == MB_RETRYCANCEL) return reached_ || givingUp ? IDCANCEL : IDRETRY;
  return FirstButtonAnswer(box.style);
}

void Run::Slept(DWORD, bool completionPoll) {
  if (completionPoll && reached_) EndCycleSoon();
}

void Run::AtDuration() {
  const CellSnapshot s = Snapshot();
  Check(s);
  result_->partsDelivered = s.partsDelivered;
  int32_t sorted = s.shippedCorrect + s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) sorted += p.count;
  result_->partsSorted = sorted;
  result_->palletsReplaced = s.palletsReplaced;
  result_->macrosStarted = s.macrosStarted;
}

void Run::Make(RunResult& r) {
  result_ = &r;
  r.durationMs = plan_.durationMs;
  const bool recording = !plan_.traceFolder.empty();
  if (recording) {
    // Opened before the window, as the panel opens it before binding: the
    // binding then records every call.
    gTraceClock = &desktop_;
    TraceWriterSetClock(&VirtualClockUs);
    if (!RecorderOpen(plan_.traceFolder, kWholeTraceBytes)) {
      Copy(r.setupError, sizeof r.setupError,
           "cannot record the run's trace in " + plan_.traceFolder);
      return;
    }
  }
  if (!Open(nullptr)) {
    Copy(r.setupError, sizeof r.setupError, "the bound library is not the simulated cell");
  } else {
    PressLoadConfiguration();
    const CellSnapshot loaded = Snapshot();
    if (!setupBoxes_.empty() || !loaded.configured) {
      std::string why = "the configuration sequence failed";
      for (const std::string& b : setupBoxes_) why += ": " + b;
      for (char& c : why) {
        if (c == '\n') c = ' ';
      }
      Copy(r.setupError, sizeof r.setupError, why);
    } else {
      StopClockAt(plan_.durationMs);
      PressReadSwitch();
      const CellSnapshot end = Snapshot();
      Check(end);
      r.endedAtMs = end.timeMs;
      if (!reached_) {  // ended early: the figures as far as it got
        AtDuration();
        r.durationMs = r.endedAtMs;
      }
      r.completed = reached_ && plannedEnd_ ? 1 : 0;
      if (!r.completed) NoteFault("the sort cycle ended before the duration");
      ClearConfiguration();
    }
  }
  Close();
  if (recording) {
    // A write that failed turned the recorder off: the trace asked for is
    // not whole, and the run says so rather than pass for recorded.
    if (!TraceWriterActive() && r.setupError[0] == '\0') {
      Copy(r.setupError, sizeof r.setupError,
           "the run's trace in " + plan_.traceFolder + " could not be written");
    }
    RecorderEnd(0, 0);
    TraceWriterSetClock(nullptr);
    gTraceClock = nullptr;
  }
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

namespace {

// A file mapped read-only for as long as the object lives; empty when it
// cannot be opened or mapped (an empty log).
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const char*>(data);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view Text() const { return {data_ != nullptr ? data_ : "", size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

namespace {

// Whether a macro is one that takes a waiting part once its pallet is back.
bool TakesWaitingPart(std::string_view macro) {
  for (int p = 0; p < 3; ++p) {
    if (macro == kScriptMacroNames[kVagaPalet1 + p]) return true;
  }
  return false;
}

}  // namespace

LogFigures ReadEventLog(std::string_view text, int64_t durationMs, int32_t bufferCapacity) {
  namespace el = cellsim::event_log;
  LogFigures f;
  const int64_t d = durationMs;
  auto clip = [d](int64_t t) { return t < d ? t : d; };
  int64_t macroStart = -1;
  int64_t waitStart = -1;
  int64_t eiLostAt = -1;
  int32_t buffered = 0;
  bool full = bufferCapacity <= 0;
  int64_t fullSince = 0;
  EventLogReader reader;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (reader.ReadHead(line) != EventLogReader::Line::kEvent) continue;
    const int64_t t = reader.Time();
    const std::string_view e = reader.Event();
    if (e == el::kMacroStart) {
      macroStart = t;
      // A wait for a pallet: from sem_vaga (the part had nowhere to go) to
      // the vaga_palet macro that takes it once the pallet is back.
      const std::string_view macro = reader.Text(el::kMacro);
      if (macro == kScriptMacroNames[kSemVaga]) {
        if (t < d) ++f.semVagaCount;
        if (waitStart < 0) waitStart = t;
      } else if (TakesWaitingPart(macro) && waitStart >= 0) {
        if (waitStart < d) f.semVagaMs += clip(t) - waitStart;
        waitStart = -1;
      }
    } else if (e == el::kMacroEnd && macroStart >= 0) {
      if (macroStart < d) f.macroMs += clip(t) - macroStart;
      macroStart = -1;
    } else if (e == el::kPlace || e == el::kPick) {
      const bool place = e == el::kPlace;
      if (reader.Text(place ? el::kTo : el::kFrom) != el::kPlaceBuffer) continue;
      buffered += place ? 1 : -1;
      const bool nowFull = buffered >= bufferCapacity;
      if (nowFull != full) {
        if (full && fullSince < d) f.bufferFullMs += clip(t) - fullSince;
        full = nowFull;
        fullSince = t;
      }
    } else if (e == el::kEiLost) {
      // An outage added while the Ei is down already (the run's own end)
      // logs ei_lost again: the Ei was down from the first.
      if (eiLostAt >= 0) continue;
      if (t < d) ++f.eiOutages;
      eiLostAt = t;
    } else if (e == el::kEiBack && eiLostAt >= 0) {
      if (eiLostAt < d) f.eiDownMs += clip(t) - eiLostAt;
      eiLostAt = -1;
    } else if (e == el::kSyntaxError && t < d) {
      ++f.syntaxErrors;
      const std::string_view macro = reader.Text(el::kMacro);
      if (f.firstSyntaxError.empty() && !macro.empty()) {
        f.firstSyntaxError = "syntax error in " + std::string(macro) + ", script line " +
                             std::to_string(reader.Int(el::kRow, 0));
      }
    } else if (e == el::kFault) {
      ++f.cellFaults;
    }
  }
  if (macroStart >= 0 && macroStart < d) f.macroMs += d - macroStart;
  if (waitStart >= 0 && waitStart < d) f.semVagaMs += d - waitStart;
  if (full && fullSince < d) f.bufferFullMs += d - fullSince;
  if (eiLostAt >= 0 && eiLostAt < d) f.eiDownMs += d - eiLostAt;
  return f;
}

std::string MakeTraceFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code e;
  fs::create_directories(folder, e);
  if (e) return "cannot make " + folder + ": " + e.message();
  if (!fs::is_directory(folder, e)) return "cannot make " + folder + ": not a folder";
  if (!fs::is_empty(folder, e) || e) return folder + " already holds files";
  return {};
}

RunResult RunStudy(const RunPlan& plan) {
  RunResult r;
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/trovik-study-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const bool own = plan.folder.empty();
  if (!own) name.assign(plan.folder.c_str(), plan.folder.c_str() + plan.folder.size() + 1);
  if (own && mkdtemp(name.data()) == nullptr) {
    Copy(r.setupError, sizeof r.setupError,
         "cannot make a run folder in " + pattern + ": " + std::strerror(errno));
    return r;
  }
  const fs::path dir = name.data();
  const bool written = WriteFile(dir / "config_6an.klc", plan.configText) &&
                       WriteFile(dir / "tarefa3.klv", plan.scriptText);
  if (!written) {
    Copy(r.setupError, sizeof r.setupError, "cannot write the run folder " + dir.string());
    // The run and the reading of its log happen inside the folder; `in`
    // lives to the end of the else branch below.
  } else if (EnteredFolder in(dir.string()); !in.Entered()) {
    Copy(r.setupError, sizeof r.setupError, "cannot write the run folder " + dir.string());
  } else {
    {
      Run run(plan);
      run.Make(r);
    }
    // The log of a shift is megabytes: it is mapped and read in place rather
    // than copied through a growing string.
    const MappedFile log(dir / kEventLogName);
    const LogFigures f = ReadEventLog(log.Text(), r.durationMs, plan.bufferCapacity);
    r.macroMs = f.macroMs;
    r.bufferFullMs = f.bufferFullMs;
    r.semVagaCount = f.semVagaCount;
    r.semVagaMs = f.semVagaMs;
    r.eiOutages = f.eiOutages;
    r.eiDownMs = f.eiDownMs;
    if (!SchedulesEiOutages(plan.configText)) r.unplannedEiOutages = f.eiOutages;
    r.syntaxErrors = f.syntaxErrors;
    r.cellFaults = f.cellFaults;
    if (r.faultText[0] == '\0' && !f.firstSyntaxError.empty()) {
      Copy(r.faultText, sizeof r.faultText, f.firstSyntaxError);
    }
  }
  std::error_code ignored;
  if (own) fs::remove_all(dir, ignored);
  return r;
}
