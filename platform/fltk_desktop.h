// The desktop on a real display, drawn with FLTK.
//
// Every form gets a window, every button an FLTK button and every label a
// widget that draws its text literally (no symbol or shortcut markup). Message
// boxes are modal dialogs of our own. Texts arrive as Windows-1252 bytes and
// are converted to UTF-8 here.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/vcl.h"

// The sans font used for "MS Sans Serif" and every other face name.
inline constexpr const char kSansFontName[] = "Liberation Sans";

// The X property of a message box window that holds its whole text (UTF-8).
inline constexpr const char kBoxTextProperty[] = "_TROVIK_BOX_TEXT";

// A label's peer: fills its box with the label's colour and draws each line
// of its text top-left aligned in the label's font colour.
class LabelPeer : public Fl_Widget {
 public:
  LabelPeer(TLabel& control);
  const std::string& Text() const { return text_; }  // UTF-8, as drawn
  void SetText(std::string utf8) { text_ = std::move(utf8); }
  TLabel& Control() { return control_; }
  void draw() override;
  int handle(int) override { return 0; }  // takes no input

 private:
  TLabel& control_;
  std::string text_;
};

// A push button that Enter and Space press while it has the focus.
class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
  int handle(int event) override;
};

// The window of a form: ignores Escape, closes on a close request.
class FormWindow : public Fl_Double_Window {
 public:
  FormWindow(TForm& form);
  TForm& Form() { return form_; }

 private:
  TForm& form_;
};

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
  void Answer(int id);
};

class FltkDesktop : public Desktop {
 public:
  int MessageBox(HWND owner, const char* text, const char* caption, UINT style) override;
  void Beep(UINT type) override;
  void Sleep(DWORD milliseconds) override;
  void MeasureText(const TFont& font, const std::string& text, int& width, int& height) override;
  void ControlChanged(TControl& control) override;
  void Repaint(TForm& form) override;
  void RunMessageLoop(TForm& mainForm) override;
  void FormDestroyed(TForm& form) override;

  // Opens the display on first use; false when there is none.
  bool EnsureDisplay();
  // The form's window, created with its controls when first needed.
  FormWindow* WindowOf(TForm& form);
  // Shows the form's window centred on the screen the first time.
  void Show(TForm& form);

  // Called once a box is on the screen, before its modal loop runs (tests
  // press its keys from here).
  std::function<void(MessageBoxWindow&)> onBoxShown;
  // Called once the main window is shown, before the loop runs.
  std::function<void(FormWindow&)> onMainShown;

 private:
  void SyncControl(TControl& control);
  void SyncForm(TForm& form);
  bool displayTried_ = false;
  bool displayOpen_ = false;
};

// The FLTK desktop that UseFltkDesktop selects.
FltkDesktop& TheFltkDesktop();

// The FLTK font for a face name, and the pixel size for a TFont.
int FltkFontFor(const TFont& font);

// Splits UTF-8 text into lines of at most maxWidth pixels in the current
// FLTK font: at '\n', between words where it can, inside a word that is
// longer than a line.
std::vector<std::string> WrapText(const std::string& utf8, int maxWidth);
