/*
 * Scripts the recording desktop for tests: queued answers go before the headless choice, scheduled
 * signals are noted once a sleep reaches their virtual time, and each box, sleep and message loop
 * passes through ShutdownIfRequested, so a noted signal ends the process by throwing ProcessEnded.
 */
#include "platform/testing/test_desktop.h"

#include <algorithm>

int TestDesktop::Answer(const BoxRecord& box) {
  if (answers.empty()) return HeadlessDesktop::Answer(box);
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

int TestDesktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  const int answer = HeadlessDesktop::MessageBox(owner, text, caption, style);
  ShutdownIfRequested();
  return answer;
}

void TestDesktop::Sleep(DWORD milliseconds) {
  int64_t end = nowMs + milliseconds;
  // Only the front signal is taken per sleep. With nowMs 100, a sleep of 500 and a signal at 300,
  // the sleep ends at 300; a signal at 50 ends it at 100, since time does not run back.
  if (!signals_.empty() && signals_.front().atMs <= end) {
    end = std::max(nowMs, signals_.front().atMs);  // cut short
    NoteShutdownSignal(signals_.front().signal);
    signals_.pop_front();
  }
  SleepUntil(end, milliseconds);
  ShutdownIfRequested();
}

void TestDesktop::SignalAt(int64_t atMs, int signal) {
  signals_.push_back({atMs, signal});
}

void TestDesktop::EndProcess(int code) {
  exitCode = code;
  throw ProcessEnded{code};
}

void TestDesktop::RunMessageLoop(TForm& mainForm) {
  ShutdownIfRequested();
  if (onRun) onRun(mainForm);
  ShutdownIfRequested();
}
