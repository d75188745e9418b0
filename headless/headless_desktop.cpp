#include "headless/headless_desktop.h"

#include <algorithm>

HeadlessDesktop::HeadlessDesktop() : previous_(CurrentDesktopOrNull()) {
  SetDesktop(this);
}

HeadlessDesktop::~HeadlessDesktop() {
  SetDesktop(previous_);
}

int HeadlessDesktop::Answer(const BoxRecord& box) {
  return answerBox ? answerBox(box) : FirstButtonAnswer(box.style);
}

int HeadlessDesktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  BoxRecord box{owner, caption, text, style, 0, nowMs};
  box.answer = Answer(box);
  boxes.push_back(box);
  if (onEvent) onEvent("box");
  AfterEvent();
  return box.answer;
}

void HeadlessDesktop::Beep(UINT type) {
  beeps.push_back(type);
  if (onEvent) onEvent("beep");
}

void HeadlessDesktop::Sleep(DWORD milliseconds) {
  nowMs = WakeAt(nowMs + milliseconds);
  ++sleepCount;
  if (onSleep) onSleep(milliseconds);
  if (onEvent) onEvent("sleep");
  AfterEvent();
}

void HeadlessDesktop::MeasureText(const TFont&, const std::string& text, int& width, int& height) {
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

void HeadlessDesktop::Repaint(TForm&) {
  ++repaintCount;
  if (onEvent) onEvent("repaint");
}
