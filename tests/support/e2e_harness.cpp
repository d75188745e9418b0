#include "tests/support/e2e_harness.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/winapi.h"
#include "robotlib/robot_api.h"

namespace {

constexpr DWORD kCompletionPollMs = 500;
constexpr UINT kCyclePromptStyle = MB_RETRYCANCEL | MB_ICONERROR;  // 0x15
// Long enough that the cycle's prompt is certainly shown before it ends.
constexpr int32_t kEndingOutageMs = 600000;

const char kRunningPrefix[] = "Executando opera\xE7\xE3o \"";
const char kFinishedPrefix[] = "Macro \"";

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace

WorldBrief BriefOf(const CellSnapshot& s) {
  WorldBrief b;
  b.timeMs = s.timeMs;
  b.conveyorPart = s.conveyorPart;
  b.gripperPart = s.gripperPart;
  b.bufferCount = s.bufferCount;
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
  if (std::sscanf(caption.c_str(), "Switch %d read.\n Value = %d%c", &number, &value, &tail) != 2) {
    return -1;
  }
  return value;
}

std::string RunningMacroOf(const std::string& caption) {
  const size_t prefix = sizeof kRunningPrefix - 1;
  if (caption.size() < prefix + 2 || caption.compare(0, prefix, kRunningPrefix) != 0 ||
      caption.compare(caption.size() - 2, 2, "\".") != 0) {
    return std::string();
  }
  return caption.substr(prefix, caption.size() - prefix - 2);
}

std::string DescribeBoxes(const std::vector<BoxRecord>& boxes) {
  std::string all;
  for (const BoxRecord& b : boxes) {
    char head[64];
    std::snprintf(head, sizeof head, "[%s style 0x%x answer %d at %lld] ",
                  b.owner != nullptr ? "owned" : "no owner", b.style, b.answer,
                  static_cast<long long>(b.atMs));
    all += head + b.text + "\n";
  }
  return all;
}

E2eRun::E2eRun(const std::string& scenarioDir) : oldDir_(CurrentDirectory()) {
  // A scenario that cannot be entered must not run the shipped cell in its
  // place: Open refuses to start.
  if (chdir(scenarioDir.c_str()) != 0) {
    dirError_ = "cannot enter the scenario folder " + scenarioDir + ": " + std::strerror(errno);
    oldDir_.clear();
  }
  desktop_.answerBox = [this](const BoxRecord& box) { return Answer(box); };
  desktop_.onSleep = [this](DWORD ms) { SleptFor(ms); };
  desktop_.onEvent = [this](const char* kind) {
    if (std::strcmp(kind, "repaint") == 0) Repainted();
  };
}

E2eRun::~E2eRun() {
  if (form_) {
    if (extras_.clear != nullptr) extras_.clear();
    form_->DoDestroy();
    form_.reset();
  }
  if (!oldDir_.empty() && chdir(oldDir_.c_str()) != 0) std::perror(oldDir_.c_str());
}

bool E2eRun::Open(std::string* why) {
  if (!dirError_.empty()) {
    if (why) *why = dirError_;
    return false;
  }
  form_ = std::make_unique<TMainForm>(nullptr);
  if (RobotApi.Module == nullptr) {
    if (why) *why = "the library was not bound:\n" + DescribeBoxes(desktop_.boxes);
    return false;
  }
  if (!extras_.Resolve([](const char* name) { return GetProcAddress(RobotApi.Module, name); })) {
    if (why) *why = "the bound library has no cellsim extras";
    return false;
  }
  if (extras_.useDriven(1) != 0 || extras_.clear() != 0) {
    if (why) *why = "the library refused the driven clock";
    return false;
  }
  return true;
}

CellSnapshot E2eRun::Snapshot() {
  CellSnapshot s;
  std::memset(&s, 0, sizeof s);
  if (extras_.snapshot != nullptr) extras_.snapshot(&s, sizeof s);
  return s;
}

void E2eRun::Advance(int32_t ms) {
  desktop_.nowMs += ms;
  if (extras_.advance != nullptr) extras_.advance(ms);
}

void E2eRun::PressLoadConfiguration() {
  form_->bnLoadConfigurationClick(form_->bnLoadConfiguration);
}

void E2eRun::PressReadSwitch() {
  ending_ = false;
  phase_ = CyclePhase::Sweep;
  form_->bnReadSwitchClick(form_->bnReadSwitch);
  NoteFinishedText();
  phase_ = CyclePhase::Idle;
}

void E2eRun::EndCycleSoon() {
  if (ending_) return;
  ending_ = true;
  extras_.dropEi(0, kEndingOutageMs);
}

bool E2eRun::IsCyclePrompt(const BoxRecord& box) {
  return form_ && box.owner == form_->Handle() && box.style == kCyclePromptStyle;
}

int E2eRun::Answer(const BoxRecord& box) {
  if (answerOverride) {
    int answer = answerOverride(box);
    if (answer != 0) return answer;
  }
  if (IsCyclePrompt(box)) return ending_ ? IDCANCEL : IDRETRY;
  return FirstButtonAnswer(box.style);
}

void E2eRun::NoteFinishedText() {
  if (cycles.empty() || !cycles.back().finishedText.empty()) return;
  const std::string& caption = form_->lbMacroRunning->Caption();
  if (caption.compare(0, sizeof kFinishedPrefix - 1, kFinishedPrefix) == 0) {
    cycles.back().finishedText = caption;
  }
}

void E2eRun::SleptFor(DWORD ms) {
  if (extras_.advance != nullptr) {
    if (clockStepMs > 0) {
      for (int32_t left = static_cast<int32_t>(ms); left > 0; left -= clockStepMs) {
        extras_.advance(left < clockStepMs ? left : clockStepMs);
        if (onClockStep) onClockStep(*this);
      }
    } else {
      extras_.advance(static_cast<int32_t>(ms));
    }
  }
  if (ms != kCompletionPollMs && phase_ == CyclePhase::Poll) {
    // The first switch read of the next sweep: the last macro has been reported.
    phase_ = CyclePhase::Sweep;
    NoteFinishedText();
  }
  if (checkConservation) CheckConservation(Snapshot());

  if (onSleep) onSleep(*this, ms);

  if (ms == kCompletionPollMs && !ending_) {
    CellSnapshot s = Snapshot();
    if (!s.configured) return;
    if (endWhen && endWhen(s)) {
      EndCycleSoon();
    } else if (s.timeMs > giveUpMs) {
      gaveUp = true;
      EndCycleSoon();
    }
  }
}

void E2eRun::CheckConservation(const CellSnapshot& s) {
  ++conservationChecks;
  int32_t held = (s.conveyorPart != 0) + (s.gripperPart != 0) + s.bufferCount + s.shippedCorrect +
                 s.shippedMisplaced;
  for (const CellPallet& p : s.pallets) held += p.count;
  if (held != s.partsDelivered && conserved) {
    conserved = false;
    char text[160];
    std::snprintf(text, sizeof text, "at %lld ms: %d parts held, %d delivered",
                  static_cast<long long>(s.timeMs), held, s.partsDelivered);
    conservationFailure = text;
  }
}

void E2eRun::Repainted() {
  const std::string macro = RunningMacroOf(form_->lbMacroRunning->Caption());
  if (macro.empty()) return;
  phase_ = CyclePhase::Poll;
  CycleRecord r;
  r.sensorWord = SensorWordOf(form_->lbSwitchRead->Caption());
  r.macro = macro;
  r.bufferCount = PanelSort.BufferCount;
  r.buffered[0] = PanelSort.BufferedPallet1;
  r.buffered[1] = PanelSort.BufferedPallet2;
  r.buffered[2] = PanelSort.BufferedPallet3;
  r.waitState = PanelSort.WaitState;
  r.world = BriefOf(Snapshot());
  r.boxesBefore = desktop_.boxes.size();
  cycles.push_back(r);
  if (onMacroStarted) onMacroStarted(*this, cycles.back());
}
