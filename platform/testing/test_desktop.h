// A headless desktop for tests: records every box, beep, sleep and repaint,
// answers boxes from a script and keeps a virtual clock, so a 9000 ms wait
// costs no real time. Signals can be made to arrive at a virtual time, and
// the end of the process they cause is thrown instead of exiting.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/shutdown.h"
#include "platform/vcl.h"

// What TestDesktop::EndProcess throws: the process would have ended here
// with this exit code. Not an Exception, so the entry does not catch it.
struct ProcessEnded {
  int exitCode;
};

struct BoxRecord {
  HWND owner;
  std::string caption;  // bytes as passed
  std::string text;     // bytes as passed
  UINT style;
  int answer;
  int64_t atMs;  // virtual time when shown
};

class TestDesktop : public Desktop {
 public:
  // Installs itself as the current desktop; the previous one comes back when
  // it is destroyed.
  TestDesktop();
  ~TestDesktop() override;

  // Answers for the next boxes, in order. When the queue is empty, answerBox
  // decides if set, else the box's first button (OK, Yes or Retry).
  std::deque<int> answers;
  std::function<int(const BoxRecord&)> answerBox;

  // Called after each sleep has advanced the virtual clock.
  std::function<void(DWORD)> onSleep;
  // Called for every event in order, as "box", "beep", "sleep" or "repaint";
  // lets a test interleave its own record of library calls.
  std::function<void(const char* kind)> onEvent;
  // What happens while the message loop runs (presses, answers); when it
  // returns the main form is closed. Unset: the loop returns at once.
  std::function<void(TForm&)> onRun;

  // A signal arrives at virtual time atMs: the sleep that reaches that time
  // stops there, the signal is noted (NoteShutdownSignal) and the sleep acts
  // on it. Signals are taken in the order given. A box or a callback can
  // also note one itself; the box, the sleep and the end of onRun act on it.
  void SignalAt(int64_t atMs, int signal);
  // The exit code the shutdown ended the process with; -1 while it has not.
  int exitCode = -1;

  // Pixels per character and per line of the headless text metric.
  int charWidth = 5;
  int lineHeight = 13;

  std::vector<BoxRecord> boxes;
  std::vector<UINT> beeps;
  int64_t nowMs = 0;
  int sleepCount = 0;
  int repaintCount = 0;

  int MessageBox(HWND owner, const char* text, const char* caption, UINT style) override;
  void Beep(UINT type) override;
  void Sleep(DWORD milliseconds) override;
  void MeasureText(const TFont& font, const std::string& text, int& width, int& height) override;
  void ControlChanged(TControl&) override {}
  void Repaint(TForm& form) override;
  void RunMessageLoop(TForm& mainForm) override;
  void FormDestroyed(TForm&) override {}
  // Records the code and throws ProcessEnded.
  [[noreturn]] void EndProcess(int code) override;

 private:
  struct ScheduledSignal {
    int64_t atMs;
    int signal;
  };
  std::deque<ScheduledSignal> signals_;
  Desktop* previous_;
};
