/*
 * Drives the shipped cell headlessly for end-to-end tests and records what happened, cycle by
 * cycle. E2eRun runs on its own desktop whose clock moves only through Advance, reads the panel's
 * captions back into data (the running macro, the sensor word, the finished text) and fills one
 * CycleRecord each time a macro starts. Each sleep of the library can check part conservation,
 * call a test's hook and, on a completion poll, end the cycle once the test's condition holds or
 * the give-up time is passed. Open must succeed before Advance or the panel is used.
 */
#include "tests/support/e2e_harness.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cell/sort_cycle.h"
#include "platform/winapi.h"
#include "robotlib/robot_api.h"

namespace {

// The text of a caption format before and after its one "%s".
std::string_view Before(std::string_view format) {
  // Splits the format at its "%s", so a caption can be matched against the fixed text on either
  // side.
  return format.substr(0, format.find("%s"));
}
std::string_view After(std::string_view format) {
  return format.substr(format.find("%s") + 2);
}

}  // namespace

WorldBrief BriefOf(const CellSnapshot& s) {
  WorldBrief b;
  b.timeMs = s.timeMs;
  b.conveyorPart = s.conveyorPart;
  b.gripperPart = s.gripperPart;
  b.bufferCount = s.bufferCount;
  // Kinds outside 1 to 3 are not counted in any bucket, and the index is capped at
  // CELLSIM_MAX_PLACES even if the count is larger.
  for (int i = 0; i < s.bufferCount && i < CELLSIM_MAX_PLACES; ++i) {
    int kind = s.bufferKinds[i];
    if (kind >= 1 && kind <= 3) ++b.bufferOfKind[kind - 1];
  }
  for (int p = 0; p < 3; ++p) {
    b.palletCount[p] = s.pallets[p].count;
    b.palletCapacity[p] = s.pallets[p].capacity;
    b.palletAwaiting[p] = s.pallets[p].awaitingReplacement;
  }
  b.eiResponding = s.eiResponding;
  b.partsDelivered = s.partsDelivered;
  b.shippedCorrect = s.shippedCorrect;
  b.shippedMisplaced = s.shippedMisplaced;
  return b;
}

int32_t SensorWordOf(const std::string& caption) {
  int number = 0;
  int value = 0;
  char tail = 0;
  // Anything after the value makes a third conversion: not the caption.
  const std::string format = std::string(kSwitchReadFormat) + "%c";
  // For a caption with text after the value, sscanf returns 3 and the result is -1, as it is when
  // fewer than two fields convert.
  if (std::sscanf(caption.c_str(), format.c_str(), &number, &value, &tail) != 2) return -1;
  return value;
}

std::string RunningMacroOf(const std::string& caption) {
  const std::string_view prefix = Before(kMacroRunningFormat);
  const std::string_view suffix = After(kMacroRunningFormat);
  const std::string_view c(caption);
  // The size check comes first, so a caption shorter than the prefix and suffix together yields an
  // empty name, never a negative length.
  if (c.size() < prefix.size() + suffix.size() || c.substr(0, prefix.size()) != prefix ||
      c.substr(c.size() - suffix.size()) != suffix) {
    return std::string();
  }
  return caption.substr(prefix.size(), caption.size() - prefix.size() - suffix.size());
}

std::string DescribeBoxes(const std::vector<BoxRecord>& boxes) {
  std::string all;
  for (const BoxRecord& b : boxes) {
    char head[64];
    // The head fits in 64 bytes and snprintf cuts anything longer.
    std::snprintf(head, sizeof head, "[%s style 0x%x answer %d at %lld] ",
                  b.owner != nullptr ? "owned" : "no owner", b.style, b.answer,
                  static_cast<long long>(b.atMs));
    all += head + b.text + "\n";
  }
  return all;
}

E2eRun::E2eRun(const std::string& scenarioDir) : HeadlessRun(desktop_), folder_(scenarioDir) {
  // A scenario that cannot be entered must not run the shipped cell in its
  // place: Open refuses to start.
  if (!folder_.Entered()) {
    // Open reports this text and returns false.
    dirError_ = "cannot enter the scenario folder " + scenarioDir + ": " + folder_.Error();
  }
}

E2eRun::~E2eRun() {
  // The clear hook is called only while a form exists, and before Close.
  if (HasForm() && Extras().clear != nullptr) Extras().clear();
  Close();
}

bool E2eRun::Open(std::string* why) {
  if (!dirError_.empty()) {
    if (why) *why = dirError_;
    return false;
  }
  std::string reason;
  bool ok = HeadlessRun::Open(&reason);
  // When the library did not load, the message boxes it showed are added to the reason.
  if (!ok && RobotApi.Module == nullptr) reason += ":\n" + DescribeBoxes(desktop_.boxes);
  // A nonzero return from clear means the library refused the driven clock; the run then fails as
  // a failed open would.
  if (ok && Extras().clear() != 0) {
    reason = "the library refused the driven clock";
    ok = false;
  }
  if (!ok && why) *why = reason;
  return ok;
}

void E2eRun::Advance(int32_t ms) {
  // The desktop's clock moves first, so the library sees the new time while it advances.
  desktop_.nowMs += ms;
  AdvanceLibrary(ms);
}

void E2eRun::PressReadSwitch() {
  HeadlessRun::PressReadSwitch();
  NoteFinishedText();
}

int E2eRun::AnswerBox(const BoxRecord& box) {
  if (answerOverride) {
    int answer = answerOverride(box);
    // An answer of 0 from the override leaves the box to HeadlessRun's default.
    if (answer != 0) return answer;
  }
  return HeadlessRun::AnswerBox(box);
}

void E2eRun::NoteFinishedText() {
  // Only the last cycle is filled, and only once.
  if (cycles.empty() || !cycles.back().finishedText.empty()) return;
  const std::string& caption = Form().lbMacroRunning->Caption();
  const std::string_view prefix = Before(kMacroFinishedFormat);
  if (std::string_view(caption).substr(0, prefix.size()) == prefix) {
    cycles.back().finishedText = caption;
  }
}

void E2eRun::Slept(DWORD ms, bool completionPoll) {
  if (checkConservation) {
    ++conservationChecks;
    const std::string problem = LostPartsProblem(Snapshot());
    // Only the first problem is kept; later checks still count in conservationChecks.
    if (!problem.empty() && conserved) {
      conserved = false;
      conservationFailure = problem;
    }
  }

  if (onSleep) onSleep(*this, ms);

  if (completionPoll && !Ending()) {
    CellSnapshot s = Snapshot();
    // Polls before the cell is configured neither end the cycle nor count toward giving up.
    if (!s.configured) return;
    if (endWhen && endWhen(s)) {
      EndCycleSoon();
    } else if (s.timeMs > giveUpMs) {
      gaveUp = true;
      EndCycleSoon();
    }
  }
}

void E2eRun::MacroStarted() {
  const std::string macro = RunningMacroOf(Form().lbMacroRunning->Caption());
  if (macro.empty()) return;
  CycleRecord r;
  r.sensorWord = SensorWordOf(Form().lbSwitchRead->Caption());
  r.macro = macro;
  r.bufferCount = PanelSort.BufferCount;
  r.buffered[0] = PanelSort.BufferedPallet1;
  r.buffered[1] = PanelSort.BufferedPallet2;
  r.buffered[2] = PanelSort.BufferedPallet3;
  r.waitState = PanelSort.WaitState;
  r.world = BriefOf(Snapshot());
  // The box count at the start lets later boxes be matched to this cycle.
  r.boxesBefore = desktop_.boxes.size();
  cycles.push_back(r);
  if (onMacroStarted) onMacroStarted(*this, cycles.back());
}
