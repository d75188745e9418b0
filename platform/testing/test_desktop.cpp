#include "platform/testing/test_desktop.h"

#include <algorithm>

TestDesktop::TestDesktop() : previous_(CurrentDesktopOrNull()) {
  SetDesktop(this);
}

TestDesktop::~TestDesktop() {
  SetDesktop(previous_);
}

int TestDesktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  BoxRecord box{owner, caption, text, style, 0, nowMs};
  if (!answers.empty()) {
    box.answer = answers.front();
    answers.pop_front();
  } else if (answerBox) {
    box.answer = answerBox(box);
  } else {
    box.answer = FirstButtonAnswer(style);
  }
  boxes.push_back(box);
  if (onEvent) onEvent("box");
  // A signal noted while the box was open ends the process before the box
  // returns.
  ShutdownIfRequested();
  return box.answer;
}

void TestDesktop::Beep(UINT type) {
  beeps.push_back(type);
  if (onEvent) onEvent("beep");
}

void TestDesktop::Sleep(DWORD milliseconds) {
  const int64_t end = nowMs + milliseconds;
  if (!signals_.empty() && signals_.front().atMs <= end) {
    nowMs = std::max(nowMs, signals_.front().atMs);  // cut short
    NoteShutdownSignal(signals_.front().signal);
    signals_.pop_front();
  } else {
    nowMs = end;
  }
  ++sleepCount;
  if (onSleep) onSleep(milliseconds);
  if (onEvent) onEvent("sleep");
  ShutdownIfRequested();
}

void TestDesktop::SignalAt(int64_t atMs, int signal) {
  signals_.push_back({atMs, signal});
}

void TestDesktop::EndProcess(int code) {
  exitCode = code;
  throw ProcessEnded{code};
}

void TestDesktop::MeasureText(const TFont&, const std::string& text, int& width, int& height) {
  int lines = 1;
  int longest = 0;
  int current = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      current = 0;
    } else {
      longest = std::max(longest, ++current);
    }
  }
  width = longest * charWidth;
  height = lines * lineHeight;
}

void TestDesktop::Repaint(TForm&) {
  ++repaintCount;
  if (onEvent) onEvent("repaint");
}

void TestDesktop::RunMessageLoop(TForm& mainForm) {
  ShutdownIfRequested();
  if (onRun) onRun(mainForm);
  ShutdownIfRequested();
}
