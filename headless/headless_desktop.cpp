/*
 * Implements the recording desktop. Each box, beep, sleep and repaint is appended to a record or
 * counted. Then the listener and the callbacks hear of it, with onEvent always last.
 */
#include "headless/headless_desktop.h"

#include <algorithm>
#include <cstring>

HeadlessDesktop::HeadlessDesktop() : previous_(CurrentDesktopOrNull()) {
  SetDesktop(this);
}

HeadlessDesktop::~HeadlessDesktop() {
  SetDesktop(previous_);
}

// A listener answer of 0 defers to answerBox, and without answerBox to the style's first button,
// so a listener can take only the boxes it cares about.
int HeadlessDesktop::Answer(const BoxRecord& box) {
  const int answer = listener != nullptr ? listener->OnBox(box) : 0;
  if (answer != 0) return answer;
  return answerBox ? answerBox(box) : FirstButtonAnswer(box.style);
}

// The box is answered before it is stored, so boxes never holds an unanswered box and onEvent
// finds it already recorded.
int HeadlessDesktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  BoxRecord box{owner, caption, text, style, 0, nowMs};
  box.answer = Answer(box);
  boxes.push_back(box);
  if (onEvent) onEvent("box");
  return box.answer;
}

void HeadlessDesktop::Beep(UINT type) {
  beeps.push_back(type);
  if (onEvent) onEvent("beep");
}

void HeadlessDesktop::Sleep(DWORD milliseconds) {
  SleepUntil(nowMs + milliseconds, milliseconds);
}

// The virtual clock is set rather than advanced. endMs is the new time, and milliseconds is only
// what the listener and onSleep are told.
void HeadlessDesktop::SleepUntil(int64_t endMs, DWORD milliseconds) {
  nowMs = endMs;
  ++sleepCount;
  if (listener != nullptr) listener->OnSleep(milliseconds);
  if (onSleep) onSleep(milliseconds);
  if (onEvent) onEvent("sleep");
}

// For "ab\ncde" there are two lines and the longest has three characters, so with the default
// metric width is 15 and height 26. An empty text is one line of width 0.
void HeadlessDesktop::MeasureText(const TFont&, const std::string& text, int& width, int& height) {
  // Lines split at '\n'; the longest in characters.
  int lines = 1;
  size_t longest = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const auto* newline =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* const lineEnd = newline != nullptr ? newline : end;
    longest = std::max(longest, static_cast<size_t>(lineEnd - p));
    if (newline == nullptr) break;
    ++lines;
    p = newline + 1;
  }
  width = static_cast<int>(longest) * charWidth;
  height = lines * lineHeight;
}

void HeadlessDesktop::Repaint(TForm&) {
  ++repaintCount;
  if (listener != nullptr) listener->OnRepaint();
  if (onEvent) onEvent("repaint");
}
