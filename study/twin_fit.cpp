#include "study/twin_fit.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cell/sort_decision.h"
#include "robotlib/klv_api.h"
#include "trace/panel_story.h"

namespace {

// The macro's MacroIndex; -1 for a name the panel does not give.
int MacroIndexOf(const std::string& name) {
  for (int i = 0; i < kMacroCount; ++i) {
    if (name == kScriptMacroNames[i]) return i;
  }
  return -1;
}

// The pallet (1..3) a macro places a part on; 0 for none.
int PlacesOnPallet(int macro) {
  for (int p = 0; p < 3; ++p) {
    if (macro == kLevaPalet1 + p || macro == kLevaBufferPalet1 + p || macro == kVagaPalet1 + p) {
      return p + 1;
    }
  }
  return 0;
}

// Whether a macro takes the present part from the conveyor.
bool PicksAtConveyor(int macro) {
  return macro == kLevaBuffer || (macro >= kLevaPalet1 && macro < kLevaPalet1 + 3) ||
         (macro >= kVagaPalet1 && macro < kVagaPalet1 + 3);
}

double Ms(int64_t us) {
  return static_cast<double>(us) / 1000.0;
}

void MeanVar(const std::vector<double>& v, int32_t& n, double& mean, double& var) {
  n = static_cast<int32_t>(v.size());
  mean = 0;
  var = 0;
  if (v.empty()) return;
  for (double x : v) mean += x;
  mean /= static_cast<double>(v.size());
  if (v.size() < 2) return;
  for (double x : v) var += (x - mean) * (x - mean);
  var /= static_cast<double>(v.size() - 1);
}

// The observation's sink: one run at a time, its state reset at each run's
// first file.
class Observer : public TraceSink {
 public:
  Observer(TraceObservation& obs, int64_t limitMs) : obs_(obs), limitMs_(limitMs) {}

  void RunBegins(const TraceFileInfo& file) override {
    EndRun();
    // What the story had open belongs to the run before.
    story_.Reset();
    run_ = Run();
    ++obs_.runsRead;
    run_.open = true;
    if (file.sequence != 0) {
      ++obs_.runsWithoutStart;
      run_.startMissing = true;
    }
  }

  bool Event(const TraceEvent& e) override {
    ++obs_.records;
    if (!run_.open) {  // records of a file read without its run's start
      run_ = Run();
      run_.open = true;
      run_.startMissing = true;
    }
    const int64_t t = TimeOf(e);
    if (run_.loadUs >= 0 && limitMs_ >= 0 && t - run_.loadUs > limitMs_ * 1000) {
      run_.cut = true;
      return true;
    }
    run_.lastUs = std::max(run_.lastUs, t);
    if (e.kind == kTraceCall) Call(e, t);
    if (e.kind == kTraceSleep && !e.unfolded) {
      obs_.sleptMs += e.AsSleep().ms;
      obs_.sleptUs += e.endUs - e.startUs;
    }
    const StoryNews news = story_.Read(e);
    switch (news.step) {
      case StoryStep::kMacroStarted:
        MacroStarted(news.macro, t);
        break;
      case StoryStep::kMacroEnded:
        MacroEnded(news.macro, news.sinceUs, t);
        break;
      case StoryStep::kSwitchPolled:
        if (run_.cycleStartUs < 0) run_.cycleStartUs = t;
        break;
      case StoryStep::kSwitchRead:
        if (run_.cycleStartUs < 0) run_.cycleStartUs = t;
        if (news.switchNumber == 7) Sweep(story_.Word(), t);
        break;
      case StoryStep::kBoxOpened:
        ++run_.disturbances;
        break;
      case StoryStep::kEiLost:
        ++run_.disturbances;
        run_.outageStartLoUs = run_.lastOkUs >= 0 ? run_.lastOkUs : t;
        run_.outageStartHiUs = t;
        break;
      case StoryStep::kEiBack:
        OutageEnded(t);
        break;
      default:
        break;
    }
    return true;
  }

  void Gap(const std::string& what) override { Note(what); }

  void Finish() { EndRun(); }

 private:
  // A record's time. The records a run record stands for are timed by the
  // reader evenly over the run; here they are timed by the sleeps among
  // them, as the panel's clock moved: a completion poll's calls come after
  // its 500 ms sleep, not a third of the way through it.
  int64_t TimeOf(const TraceEvent& e) {
    if (!e.unfolded) {
      clockUs_ = e.endUs;
      return e.startUs;
    }
    if (e.runIndex == 0) clockUs_ = e.runStartUs;
    const int64_t t = std::min(clockUs_, e.runEndUs);
    if (e.kind == kTraceSleep) clockUs_ += e.AsSleep().ms * 1000;
    return t;
  }

  struct Run {
    bool open = false;
    bool startMissing = false;
    bool cut = false;
    int64_t loadUs = -1;  // the configuration load
    int64_t cycleStartUs = -1;
    int64_t lastUs = -1;
    // The sweeps.
    bool swept = false;
    int64_t sweepUs = 0;
    int32_t word = 0;
    // Outages and boxes so far: a time measured across one holds the
    // panel's wait for the Ei or the operator, not the cell's.
    int64_t disturbances = 0;
    // The macro under way.
    int64_t lastRunningPollUs = -1;
    int64_t macroDisturbances = 0;
    int64_t pickDisturbances = 0;
    int64_t riseDisturbances[3] = {};
    // The arm left the conveyor at this time; the next part is awaited.
    int64_t pickedUs = -1;
    int64_t waitStartUs = -1;
    int32_t buffered = 0;
    bool bufferKnown = false;
    int32_t placed[3] = {};
    bool placedKnown[3] = {};
    bool riseKnown[3] = {};
    double riseMidUs[3] = {};
    // The responding checks.
    int64_t lastOkUs = -1;
    int64_t lastSilentUs = -1;
    int64_t outageStartLoUs = 0, outageStartHiUs = 0;
  };

  void Note(const std::string& what) {
    if (std::find(obs_.notes.begin(), obs_.notes.end(), what) == obs_.notes.end()) {
      obs_.notes.push_back(what);
    }
  }

  void Call(const TraceEvent& e, int64_t t) {
    const TraceCallRecord call = e.AsCall();
    if (call.status != 0) return;
    if (call.entry == kIndex_klvConfigFileLoad) {
      // A new configuration: the cell starts empty.
      run_.loadUs = t;
      run_.bufferKnown = true;
      run_.buffered = 0;
      for (int p = 0; p < 3; ++p) {
        run_.placed[p] = 0;
        run_.placedKnown[p] = true;
      }
    } else if (call.entry == kIndex_klvScriptRunning && TraceCallOutInt(e) == 1 &&
               story_.MacroRunning()) {
      run_.lastRunningPollUs = t;
    } else if (call.entry == kIndex_klvLptEiResponding) {
      const int64_t responding = TraceCallOutInt(e);
      if (responding == 1 && !story_.EiDown()) run_.lastOkUs = t;
      if (responding == 0 && story_.EiDown()) run_.lastSilentUs = t;
    }
  }

  void MacroStarted(const std::string& name, int64_t t) {
    run_.lastRunningPollUs = -1;
    run_.macroDisturbances = run_.disturbances;
    const int m = MacroIndexOf(name);
    if (m < 0) return;
    ++obs_.figures.macros[m];
    if (m == kLevaBuffer) {
      const int32_t p = PartPallet(run_.word);
      if (p >= 1) ++obs_.kinds[p - 1];
    } else if (PicksAtConveyor(m)) {
      ++obs_.kinds[PlacesOnPallet(m) - 1];
    }
    // A wait for a pallet: from sem_vaga to the vaga_palet macro that takes
    // the part once the pallet is back.
    if (m == kSemVaga) {
      ++obs_.figures.semVaga;
      if (run_.waitStartUs < 0) run_.waitStartUs = t;
    } else if (m >= kVagaPalet1 && m < kVagaPalet1 + 3 && run_.waitStartUs >= 0) {
      obs_.figures.waitUs += t - run_.waitStartUs;
      run_.waitStartUs = -1;
    }
  }

  void MacroEnded(const std::string& name, int64_t sinceUs, int64_t t) {
    MacroSpan span;
    span.upperMs = Ms(t - sinceUs);
    span.lowerMs = run_.lastRunningPollUs >= sinceUs ? Ms(run_.lastRunningPollUs - sinceUs) : 0;
    if (run_.macroDisturbances == run_.disturbances) {
      obs_.spans[name].push_back(span);
    } else {
      ++obs_.disturbedSamples;
    }
    const int m = MacroIndexOf(name);
    if (m < 0) return;
    if (const int p = PlacesOnPallet(m); p > 0) {
      ++obs_.figures.parts;
      ++run_.placed[p - 1];
    }
    if (m == kLevaBuffer) ++run_.buffered;
    if (m >= kLevaBufferPalet1 && m < kLevaBufferPalet1 + 3) --run_.buffered;
    if (PicksAtConveyor(m)) {
      run_.pickedUs = t;
      run_.pickDisturbances = run_.disturbances;
    }
  }

  void Sweep(int32_t word, int64_t t) {
    const bool swept = run_.swept;
    const int64_t before = swept ? run_.sweepUs : t;
    const int32_t last = run_.word;
    if (swept && BufferIsFull(last)) obs_.figures.bufferFullUs += t - before;
    // The next part: it came between the sweep before this one (or the
    // arm's leaving) and this one.
    if (run_.pickedUs >= 0 && PartPallet(word) != 0) {
      const int64_t from = std::max(before, run_.pickedUs);
      if (run_.pickDisturbances == run_.disturbances) {
        obs_.arrivalGapsMs.push_back(Ms(from - run_.pickedUs) + Ms(t - from) / 2);
        if (!swept || before <= run_.pickedUs) ++obs_.figures.arrivalWaiting;
      } else {
        ++obs_.disturbedSamples;
      }
      run_.pickedUs = -1;
    }
    for (int p = 0; p < 3; ++p) {
      const bool full = PalletFull(word, p + 1);
      const bool wasFull = swept && PalletFull(last, p + 1);
      if (full && !wasFull) {
        if (swept && run_.placedKnown[p]) obs_.palletCounts[p].push_back(run_.placed[p]);
        run_.placed[p] = 0;
        // Counted from here on only when the signal was seen coming.
        run_.placedKnown[p] = swept;
        run_.riseKnown[p] = swept;
        run_.riseMidUs[p] = (static_cast<double>(before) + static_cast<double>(t)) / 2;
        run_.riseDisturbances[p] = run_.disturbances;
      } else if (!full && wasFull && run_.riseKnown[p]) {
        const double fallMidUs = (static_cast<double>(before) + static_cast<double>(t)) / 2;
        if (run_.riseDisturbances[p] == run_.disturbances) {
          obs_.replaceMs.push_back((fallMidUs - run_.riseMidUs[p]) / 1000.0);
        } else {
          ++obs_.disturbedSamples;
        }
        run_.riseKnown[p] = false;
      }
    }
    if (BufferIsFull(word) && !(swept && BufferIsFull(last)) && run_.bufferKnown) {
      obs_.bufferAtFull.push_back(run_.buffered);
    }
    run_.swept = true;
    run_.sweepUs = t;
    run_.word = word;
  }

  void OutageEnded(int64_t t) {
    ++obs_.figures.outages;
    SeenOutage o;
    const int64_t origin = run_.loadUs >= 0 ? run_.loadUs : 0;
    o.fromLoad = run_.loadUs >= 0;
    o.startLoMs = Ms(run_.outageStartLoUs - origin);
    o.startHiMs = Ms(run_.outageStartHiUs - origin);
    o.endLoMs =
        Ms((run_.lastSilentUs >= run_.outageStartHiUs ? run_.lastSilentUs : run_.outageStartHiUs) -
           origin);
    o.endHiMs = Ms(t - origin);
    obs_.figures.outageUs += t - run_.outageStartHiUs;
    obs_.outages.push_back(o);
  }

  void EndRun() {
    if (!run_.open) return;
    run_.open = false;
    if (run_.cycleStartUs < 0 || !run_.swept) return;
    int64_t end = run_.lastUs;
    if (story_.EiDown()) {
      // The cycle ended in an outage that never came back: the operator's
      // Cancel at its prompt, the end of the shift rather than a fault.
      ++obs_.runsEndedInOutage;
      end = std::min(end, run_.outageStartHiUs);
    }
    if (run_.cut && run_.loadUs >= 0) end = run_.loadUs + limitMs_ * 1000;
    if (end <= run_.cycleStartUs) return;
    if (BufferIsFull(run_.word) && end > run_.sweepUs) {
      obs_.figures.bufferFullUs += end - run_.sweepUs;
    }
    if (run_.waitStartUs >= 0 && end > run_.waitStartUs) {
      obs_.figures.waitUs += end - run_.waitStartUs;
    }
    ++obs_.figures.runs;
    obs_.figures.spanUs += end - run_.cycleStartUs;
  }

  TraceObservation& obs_;
  int64_t limitMs_;
  PanelStory story_;
  Run run_;
  int64_t clockUs_ = 0;
};

void Summarise(TraceObservation& obs) {
  TraceFigures& f = obs.figures;
  MeanVar(obs.arrivalGapsMs, f.arrivalN, f.arrivalMeanMs, f.arrivalVarMs2);
  MeanVar(obs.replaceMs, f.replaceN, f.replaceMeanMs, f.replaceVarMs2);
}

}  // namespace

bool TraceFilesOf(const std::vector<std::string>& paths, std::vector<std::string>& files,
                  std::string& why) {
  namespace fs = std::filesystem;
  for (const std::string& p : paths) {
    std::error_code e;
    const fs::file_status st = fs::status(p, e);
    if (e || !fs::exists(st)) {
      why = "cannot open " + p + ": " + (e ? e.message() : "No such file or directory");
      return false;
    }
    if (fs::is_directory(st)) {
      std::vector<std::string> found;
      for (fs::recursive_directory_iterator it(p, e), end; !e && it != end; it.increment(e)) {
        const fs::path& f = it->path();
        if (f.extension() == ".trace") found.push_back(f.string());
      }
      if (e) {
        why = "cannot read the folder " + p + ": " + e.message();
        return false;
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(p);
    }
  }
  return true;
}

bool ObserveTraces(const std::vector<std::string>& paths, int64_t limitMs, TraceObservation& obs,
                   std::string& errors) {
  std::vector<std::string> files;
  std::string why;
  if (!TraceFilesOf(paths, files, why)) {
    errors = why + "\n";
    return false;
  }
  if (files.empty()) {
    errors = "no trace files in the given folders\n";
    return false;
  }
  Observer observer(obs, limitMs);
  const int bad = TraceReadFiles(files, observer, errors);
  observer.Finish();
  Summarise(obs);
  if (bad > 0) obs.notes.push_back("files not read in full: " + std::to_string(bad));
  return obs.records > 0;
}

void ObserveTraceBytes(const uint8_t* data, size_t size, TraceObservation& obs) {
  Observer observer(obs, -1);
  TraceFileInfo info;
  std::string error;
  observer.RunBegins(info);
  if (!TraceReadBytes(data, size, "input", info, observer, error)) obs.notes.push_back(error);
  observer.Finish();
  Summarise(obs);
}
