// The headless desktop for tests: the recording desktop (headless/) with a
// script of answers, signals that arrive at a virtual time, and the end of
// the process they cause thrown instead of exiting.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "headless/headless_desktop.h"
#include "platform/shutdown.h"
#include "platform/vcl.h"

// What TestDesktop::EndProcess throws: the process would have ended here
// with this exit code. Not an Exception, so the entry does not catch it.
struct ProcessEnded {
  int exitCode;
};

class TestDesktop : public HeadlessDesktop {
 public:
  // Answers for the next boxes, in order. When the queue is empty, answerBox
  // decides if set, else the box's first button (OK, Yes or Retry).
  std::deque<int> answers;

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

  // A signal noted while a box was open ends the process before the box
  // returns; one noted during a sleep, before the sleep returns.
  int MessageBox(HWND owner, const char* text, const char* caption, UINT style) override;
  void Sleep(DWORD milliseconds) override;
  void RunMessageLoop(TForm& mainForm) override;
  // Records the code and throws ProcessEnded.
  [[noreturn]] void EndProcess(int code) override;

 protected:
  int Answer(const BoxRecord& box) override;

 private:
  struct ScheduledSignal {
    int64_t atMs;
    int signal;
  };
  std::deque<ScheduledSignal> signals_;
};
