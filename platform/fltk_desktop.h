// The desktop on a real display, drawn with FLTK.
//
// Every form gets a window, every button an FLTK button and every label a
// widget that draws its text literally (no symbol or shortcut markup). Message
// boxes are modal dialogs of our own (fltk_message_box.h). Texts arrive as
// Windows-1252 bytes and are converted to UTF-8 here.
#pragma once

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>

#include <functional>
#include <string>

#include "platform/desktop.h"
#include "platform/fltk_message_box.h"
#include "platform/fltk_widgets.h"
#include "platform/vcl.h"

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

// The window of a form: ignores Escape, closes on a close request.
class FormWindow : public Fl_Double_Window {
 public:
  FormWindow(TForm& form);
  TForm& Form() { return form_; }

 private:
  TForm& form_;
};

class FltkDesktop : public Desktop {
 public:
  // Throws Exception("cannot open the display") when there is none.
  void Start() override;
  // Without a display a box writes "<caption>: <text>" (UTF-8) to stderr
  // and answers 0; so does a box shown while the shutdown hook runs, which
  // is not waited for.
  int MessageBox(HWND owner, const char* text, const char* caption, UINT style) override;
  void Beep(UINT type) override;
  // A real sleep that a shutdown signal cuts short (shutdown.h).
  void Sleep(DWORD milliseconds) override;
  void MeasureText(const TFont& font, const std::string& text, int& width, int& height) override;
  void ControlChanged(TControl& control) override;
  void Repaint(TForm& form) override;
  // Throws Exception("cannot open the display") when there is none.
  void RunMessageLoop(TForm& mainForm) override;
  void FormDestroyed(TForm& form) override;
  // Calls onEndProcess when set, then std::exit.
  [[noreturn]] void EndProcess(int exitCode) override;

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
  // Called with the exit code before a shutdown ends the process; a test
  // throws from it to see the code and stay alive.
  std::function<void(int)> onEndProcess;

 private:
  void SyncControl(TControl& control);
  void SyncForm(TForm& form);
  // Lets the event loop wake when a shutdown signal arrives.
  void WatchShutdownWake();
  bool displayTried_ = false;
  bool displayOpen_ = false;
  int watchedWake_ = -1;
};

// The FLTK desktop that UseFltkDesktop selects.
FltkDesktop& TheFltkDesktop();
