#include "platform/testing/test_desktop.h"

#include <algorithm>

int TestDesktop::Answer(const BoxRecord& box) {
  if (answers.empty()) return HeadlessDesktop::Answer(box);
  const int answer = answers.front();
  answers.pop_front();
  return answer;
}

int64_t TestDesktop::WakeAt(int64_t endMs) {
  if (signals_.empty() || signals_.front().atMs > endMs) return endMs;
  const int64_t at = std::max(nowMs, signals_.front().atMs);  // cut short
  NoteShutdownSignal(signals_.front().signal);
  signals_.pop_front();
  return at;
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
