// Runs the real panel code headless against the real cell library in virtual
// time: the headless run (headless/) on the test desktop, whose sleeps drive
// the library's clock. Every macro the cycle starts is recorded with the
// sensor word it was chosen for; scenarios end the cycle when they have seen
// enough, the way an operator can (an Ei outage answered with Cancel at the
// cycle's own prompt).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "cellsim/cellsim_api.h"
#include "cellsim/cellsim_extras.h"
#include "headless/headless_run.h"
#include "headless/run_folder.h"
#include "platform/testing/test_desktop.h"

// The world in brief, as it stood when a macro started.
struct WorldBrief {
  int64_t timeMs = 0;
  int32_t conveyorPart = 0;
  int32_t gripperPart = 0;
  int32_t bufferCount = 0;
  int32_t bufferOfKind[3] = {};  // parts in the buffer that belong to pallet 1..3
  int32_t palletCount[3] = {};
  int32_t palletCapacity[3] = {};
  int32_t palletAwaiting[3] = {};  // 1 while full and not yet replaced
  int32_t eiResponding = 0;
  int32_t partsDelivered = 0;
  int32_t shippedCorrect = 0;
  int32_t shippedMisplaced = 0;
};
WorldBrief BriefOf(const CellSnapshot& s);

// One iteration of the sort cycle that got as far as starting its macro.
struct CycleRecord {
  int32_t sensorWord = -1;  // from the sensor label's caption
  std::string macro;        // from the running label's caption
  // The sort state just after the decision.
  int32_t bufferCount = 0;
  int32_t buffered[3] = {};
  int32_t waitState = 0;
  WorldBrief world;          // at the macro's start
  size_t boxesBefore = 0;    // boxes shown before the macro started
  std::string finishedText;  // the running label after the macro; empty if the cycle ended first
};

// The test desktop before the run that uses it, so that it is made first
// and destroyed last.
struct E2eDesktop {
  TestDesktop desktop_;
};

class E2eRun : private E2eDesktop, public HeadlessRun {
 public:
  // The process's current directory becomes scenarioDir (the library opens
  // the bare file names there first); the old one comes back at destruction.
  explicit E2eRun(const std::string& scenarioDir);
  ~E2eRun() override;

  // Creates the main window (which binds the library), resolves the extras,
  // puts the library on the driven clock and clears its planned faults.
  // False with a reason on failure.
  bool Open(std::string* why);

  TestDesktop& Desktop() { return desktop_; }

  // Moves the library's clock (and the desktop's) as a sleep of ms would.
  void Advance(int32_t ms);

  // Presses the sort cycle's button; returns when the cycle has ended.
  void PressReadSwitch();

  // Checked at every completion poll; true ends the cycle there.
  std::function<bool(const CellSnapshot&)> endWhen;
  // The cycle is ended anyway past this simulated time (gaveUp is then set).
  int64_t giveUpMs = 12LL * 3600 * 1000;
  bool gaveUp = false;

  // Hooks for scenarios: after a macro started (its record is the last),
  // after each sleep (the library's clock already moved).
  std::function<void(E2eRun&, const CycleRecord&)> onMacroStarted;
  std::function<void(E2eRun&, DWORD)> onSleep;
  // Called after each step of the clock when clockStepMs > 0.
  std::function<void(E2eRun&)> onClockStep;
  // Snapshot after every sleep and check that no part is lost (off for speed
  // measurements).
  bool checkConservation = true;

  // Overrides the answer policy for one box; return 0 to leave it to the
  // policy (the cycle's prompt: Cancel when ending, else Retry; any other
  // box: its first button).
  std::function<int(const BoxRecord&)> answerOverride;

  std::vector<CycleRecord> cycles;
  // Parts conserved at every sleep; the first failure in words.
  bool conserved = true;
  std::string conservationFailure;
  int64_t conservationChecks = 0;

 private:
  int AnswerBox(const BoxRecord& box) override;
  void ClockStepped() override {
    if (onClockStep) onClockStep(*this);
  }
  void Slept(DWORD ms, bool completionPoll) override;
  void MacroStarted() override;
  void SweepStarted() override { NoteFinishedText(); }
  void NoteFinishedText();

  EnteredFolder folder_;
  std::string dirError_;  // why the scenario folder could not be entered
};

// The number of the sensor word in "Switch %d read.\n Value = %d"; -1 if the
// caption is not of that form.
int32_t SensorWordOf(const std::string& caption);
// The macro name in "Executando operação \"%s\"."; empty if not of that form.
std::string RunningMacroOf(const std::string& caption);

// Every box text, for failure messages.
std::string DescribeBoxes(const std::vector<BoxRecord>& boxes);
