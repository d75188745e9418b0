// One headless run of the panel in virtual time: the panel's window on the
// recording desktop, bound to the simulated cell and its extras, with the
// cell's clock driven by the panel's sleeps. The run presses the window's
// buttons as an operator would, follows the sort cycle (sweep, completion
// poll) from what the panel shows and when it sleeps, answers boxes by a
// policy and ends the endless cycle the way an operator can: the Ei goes
// away and the cycle's own prompt is answered Cancel.
//
// A kind of run (the study, the tests, the soak) derives from HeadlessRun
// and overrides the hooks it needs. The window, the library binding and the
// library are process-wide: one run at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_form.h"
#include "cellsim/cellsim_api.h"
#include "cellsim/cellsim_extras.h"
#include "headless/headless_desktop.h"

// Where the cycle is: in the sweep of switches or in the completion poll.
enum class CyclePhase { Idle, Sweep, Poll };

// Long enough that the cycle's prompt is certainly shown before the outage
// that ends a run is over.
inline constexpr int32_t kEndingOutageMs = 600000;

// Parts on the belt, in the gripper, in the buffer, on a pallet or shipped.
int32_t PartsHeld(const CellSnapshot& s);
// Every delivered part is held (PartsHeld). Empty when it holds, else what
// is wrong, in words.
std::string LostPartsProblem(const CellSnapshot& s);
// Conservation of one snapshot: no part lost (LostPartsProblem), and none
// on (or shipped from) a pallet of another kind. Empty when it holds.
std::string ConservationProblem(const CellSnapshot& s);

// Whether a box text is the Ei prompt, of the switch wait or of the cycle.
bool IsEiPromptText(std::string_view text);

class HeadlessRun : private HeadlessDesktop::Listener {
 public:
  // The run's boxes, sleeps and repaints come from desktop, which must
  // outlive the run.
  explicit HeadlessRun(HeadlessDesktop& desktop);
  virtual ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  // Creates the main window (which binds the library), resolves the cell's
  // extras and puts the library on the driven clock. False with a reason
  // on failure (the window may then exist, without a library). With
  // simulatedCell false the bound library is another one (a replay of a
  // trace): no extras, and the clock is the desktop's alone.
  bool Open(std::string* why, bool simulatedCell = true);
  // Destroys the window (the library stays bound, as at the panel's exit).
  void Close();

  bool HasForm() const { return form_ != nullptr; }
  TMainForm& Form() { return *form_; }
  HeadlessDesktop& Screen() { return screen_; }
  const CellExtras& Extras() const { return extras_; }

  CellSnapshot Snapshot();
  // Moves the library's clock as a sleep of ms would (the desktop's clock
  // is the desktop's).
  void AdvanceLibrary(int32_t ms) {
    clockMs_ += ms;
    if (extras_.advance != nullptr) extras_.advance(ms);
  }
  // The library's clock as the run moved it: read from the library when the
  // cycle starts, then moved by every advance.
  int64_t ClockMs() const { return clockMs_; }
  // The sleep that takes the clock to atMs or past it stops there first
  // and calls ClockReached, then goes on; once.
  void StopClockAt(int64_t atMs) { stopAtMs_ = atMs; }

  // With clockStepMs > 0 each sleep moves the library's clock in steps of
  // that size, calling ClockStepped after each (to see when a macro ends).
  int32_t clockStepMs = 0;

  void PressLoadConfiguration();
  // Presses the sort cycle's button; returns when the cycle has ended.
  void PressReadSwitch();

  // Ends the cycle at its next completion poll: the Ei goes away and the
  // cycle's prompt is answered Cancel (by the default policy).
  void EndCycleSoon();
  bool Ending() const { return ending_; }
  CyclePhase Phase() const { return phase_; }

  // Whether a box is the cycle's own Ei prompt (owned by the window).
  bool IsCyclePrompt(const BoxRecord& box) const;

 protected:
  // The answer policy. By default: the cycle's prompt Cancel when ending,
  // else Retry; any other box its first button.
  virtual int AnswerBox(const BoxRecord& box);
  // The clock reached the time given to StopClockAt.
  virtual void ClockReached() {}
  // One step of a sleep moved the clock (clockStepMs).
  virtual void ClockStepped() {}
  // After each sleep, the library's clock moved; completionPoll when it was
  // the sleep of the cycle's completion poll.
  virtual void Slept(DWORD, bool /*completionPoll*/) {}
  // The cycle repainted the window with the macro it started.
  virtual void MacroStarted() {}
  // The first switch poll after a completion poll: the last macro has been
  // reported.
  virtual void SweepStarted() {}

 private:
  int OnBox(const BoxRecord& box) final { return AnswerBox(box); }
  void OnSleep(DWORD ms) final;
  void OnRepaint() final;
  void MoveClock(int32_t ms);

  HeadlessDesktop& screen_;
  std::unique_ptr<TMainForm> form_;
  CellExtras extras_;
  int64_t clockMs_ = 0;
  static constexpr int64_t kNoStop = INT64_MAX;
  int64_t stopAtMs_ = kNoStop;
  CyclePhase phase_ = CyclePhase::Idle;
  bool ending_ = false;
};
