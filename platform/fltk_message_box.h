// The FLTK desktop's message box: a modal dialog of our own with the text
// wrapped, an error icon, the buttons of its style and their keys.
#pragma once

#include <FL/Fl_Window.H>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/fltk_widgets.h"
#include "platform/winapi.h"

// The X property of a message box window that holds its whole text (UTF-8).
inline constexpr const char kBoxTextProperty[] = "_TROVIK_BOX_TEXT";

// A message box while it is shown; tests find its parts through it.
class MessageBoxWindow : public Fl_Window {
 public:
  MessageBoxWindow(int w, int h) : Fl_Window(w, h) {}
  int handle(int event) override;

  std::vector<std::string> lines;  // the wrapped text, UTF-8
  std::vector<PushButton*> buttons;
  std::vector<int> answers;     // per button
  std::vector<char> mnemonics;  // per button, lower case, 0 for none
  int escapeAnswer = 0;         // 0: Escape and a close request do nothing
  int answer = 0;
  // Escape presses and close requests handled so far, whether or not they
  // answered the box; tests wait on it from another thread.
  std::atomic<int> dismissRequests{0};
  void Answer(int id);
};

// Splits UTF-8 text into lines of at most maxWidth pixels in the current
// FLTK font: at '\n', between words where it can, inside a word that is
// longer than a line. A multi-byte character is never split.
std::vector<std::string> WrapText(const std::string& utf8, int maxWidth);

// Shows a box with the Windows-1252 text and caption and runs its modal
// loop until it is answered; returns the answer. It is centred over owner
// when that is shown, else on the screen. onShown runs once the box is on
// the screen, before the loop. The display must be open. The modal loop is a
// safe point of the shutdown (shutdown.h): a signal ends the process there.
int RunMessageBox(Fl_Window* owner, const char* text, const char* caption, UINT style,
                  const std::function<void(MessageBoxWindow&)>& onShown);
