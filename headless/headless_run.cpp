/*
 * Checks that a cell snapshot conserves its parts, and drives one headless run. The run owns the
 * main window and resolves the simulated cell's extras. As the desktop's listener, it turns each
 * of the panel's sleeps into advances of the library's clock and each repaint into a change of
 * cycle phase, and calls the derived run's hooks as it goes.
 */
#include "headless/headless_run.h"

#include <cstdio>
#include <cstring>

#include "cell/sort_cycle.h"
#include "platform/winapi.h"
#include "robotlib/robot_api.h"
#include "sensors/read_switch.h"

// The belt and the gripper count one each when their part field is nonzero. A misplaced part that
// was shipped still counts as held, so it never shows here as lost.
int32_t PartsHeld(const CellSnapshot& s) {
  int32_t held = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
                 s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) held += p.count;
  return held;
}

std::string LostPartsProblem(const CellSnapshot& s) {
  const int32_t held = PartsHeld(s);
  if (held == s.partsDelivered) return std::string();
  char text[200];
  std::snprintf(text, sizeof text, "at %lld ms: %d parts delivered but %d held or shipped",
                static_cast<long long>(s.timeMs), s.partsDelivered, held);
  return text;
}

std::string ConservationProblem(const CellSnapshot& s) {
  std::string lost = LostPartsProblem(s);
  if (!lost.empty()) return lost;
  // Reached only when no part is lost. The misplaced parts shipped and those on every pallet are
  // added up.
  int32_t misplaced = s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) misplaced += p.misplaced;
  if (misplaced == 0) return std::string();
  char text[200];
  std::snprintf(text, sizeof text, "at %lld ms: %d parts on a pallet of another kind",
                static_cast<long long>(s.timeMs), misplaced);
  return text;
}

bool IsEiPromptText(std::string_view text) {
  // Only the leading part of the text, as long as kEiNotRespondingText without its terminating
  // null, is compared, so text after the prompt does not matter.
  return text.substr(0, sizeof kEiNotRespondingText - 1) == kEiNotRespondingText;
}

HeadlessRun::HeadlessRun(HeadlessDesktop& desktop) : screen_(desktop) {
  screen_.listener = this;
}

HeadlessRun::~HeadlessRun() {
  Close();
  // Cleared so that the desktop, which outlives the run, never calls back into a destroyed run.
  screen_.listener = nullptr;
}

// The window is made before the binding is checked, so a failure can leave a window without a
// library.
bool HeadlessRun::Open(std::string* why, bool simulatedCell) {
  form_ = std::make_unique<TMainForm>(nullptr);
  HMODULE module = RobotApi.Module;
  if (module == nullptr) {
    if (why) *why = "the library was not bound";
    return false;
  }
  if (!simulatedCell) return true;
  if (!extras_.Resolve([module](const char* name) { return GetProcAddress(module, name); })) {
    if (why) *why = "the bound library is not the simulated cell";
    return false;
  }
  if (extras_.useDriven(1) != 0) {
    if (why) *why = "the library refused the driven clock";
    return false;
  }
  return true;
}

void HeadlessRun::Close() {
  if (!form_) return;
  form_->DoDestroy();
  form_.reset();
}

CellSnapshot HeadlessRun::Snapshot() {
  CellSnapshot s;
  // Zeroed first, so that without a snapshot entry in the extras every field reads zero.
  std::memset(&s, 0, sizeof s);
  if (extras_.snapshot != nullptr) extras_.snapshot(&s, sizeof s);
  return s;
}

void HeadlessRun::PressLoadConfiguration() {
  form_->bnLoadConfigurationClick(form_->bnLoadConfiguration);
}

void HeadlessRun::PressReadSwitch() {
  // The run's clock restarts from the library's time at each cycle. The phase stays Sweep until
  // the first repaint and is Idle once the click returns.
  if (extras_.now != nullptr) extras_.now(&clockMs_);
  ending_ = false;
  phase_ = CyclePhase::Sweep;
  form_->bnReadSwitchClick(form_->bnReadSwitch);
  phase_ = CyclePhase::Idle;
}

void HeadlessRun::EndCycleSoon() {
  if (ending_) return;
  ending_ = true;
  if (extras_.dropEi != nullptr) extras_.dropEi(0, kEndingOutageMs);
}

bool HeadlessRun::IsCyclePrompt(const BoxRecord& box) const {
  return form_ && box.owner == form_->Handle() && box.style == kCyclePromptStyle;
}

int HeadlessRun::AnswerBox(const BoxRecord& box) {
  // The cycle's own prompt gets Retry to keep polling, and Cancel once EndCycleSoon has been
  // called.
  if (IsCyclePrompt(box)) return ending_ ? IDCANCEL : IDRETRY;
  return FirstButtonAnswer(box.style);
}

void HeadlessRun::OnRepaint() {
  // The cycle repaints only once it has started a macro; its completion
  // poll follows.
  phase_ = CyclePhase::Poll;
  MacroStarted();
}

void HeadlessRun::MoveClock(int32_t ms) {
  if (clockStepMs <= 0) {
    AdvanceLibrary(ms);
    return;
  }
  // With ms 250 and clockStepMs 100, the library moves 100, 100 and then 50, with ClockStepped
  // after each step.
  for (int32_t left = ms; left > 0; left -= clockStepMs) {
    AdvanceLibrary(left < clockStepMs ? left : clockStepMs);
    ClockStepped();
  }
}

void HeadlessRun::OnSleep(DWORD ms) {
  // The stop fires when a sleep reaches it exactly or passes it. With the clock at 900, a stop at
  // 1000 and a sleep of 300, the clock moves 100, ClockReached runs, and then the other 200
  // follow. Resetting to kNoStop before the hook makes it fire once.
  const bool stops = clockMs_ + ms >= stopAtMs_;
  if (!stops && clockStepMs <= 0) {
    AdvanceLibrary(static_cast<int32_t>(ms));  // the common case, at once
  } else if (stops) {
    const auto first = static_cast<int32_t>(stopAtMs_ - clockMs_);
    stopAtMs_ = kNoStop;
    MoveClock(first);
    ClockReached();
    if (static_cast<int32_t>(ms) > first) MoveClock(static_cast<int32_t>(ms) - first);
  } else {
    MoveClock(static_cast<int32_t>(ms));
  }
  // The cycle sleeps kCompletionPollMs only in its completion poll, after
  // the repaint; the next sleep of another length is the next sweep's.
  const bool completionPoll = phase_ == CyclePhase::Poll && ms == kCompletionPollMs;
  if (phase_ == CyclePhase::Poll && !completionPoll) {
    phase_ = CyclePhase::Sweep;
    SweepStarted();
  }
  // Slept runs after ClockReached, ClockStepped and SweepStarted, so this hook sees the clock
  // already moved by the whole sleep.
  Slept(ms, completionPoll);
}
