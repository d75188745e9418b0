// The desktop behind the controls: the one replaceable seam between the
// panel's code and the window system.
//
// The FLTK desktop shows real windows; the test desktop (the testing
// library's testing/test_desktop.h) runs the same code headless, answering
// boxes from a script and sleeping on a virtual clock. Controls keep all
// their state themselves and tell the desktop when it changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/winapi.h"

class TControl;
class TForm;
struct TFont;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Opens the window system for the application (TApplication::Initialize
  // calls it); throws Exception when it cannot, so that the start fails.
  virtual void Start() {}
  // Ends the process with exitCode; the last step of a shutdown on a signal
  // (shutdown.h). By default std::exit: exit handlers run and stdio is
  // flushed.
  [[noreturn]] virtual void EndProcess(int exitCode);

  // A modal message box; text and caption are Windows-1252 bytes. Its modal
  // loop is a safe point of the shutdown (shutdown.h), as Sleep is.
  virtual int MessageBox(HWND owner, const char* text, const char* caption, UINT style) = 0;
  virtual void Beep(UINT type) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;

  // Size in pixels of a text (several lines where it holds '\n') in a font.
  virtual void MeasureText(const TFont& font, const std::string& text, int& width, int& height) = 0;

  // A control's caption, visibility, colours or bounds changed.
  virtual void ControlChanged(TControl& control) = 0;
  // Paints the whole form now, without dispatching input.
  virtual void Repaint(TForm& form) = 0;
  // Shows the main form and dispatches events until it is closed; a safe
  // point of the shutdown between events.
  virtual void RunMessageLoop(TForm& mainForm) = 0;
  // The form is about to be destroyed: drop whatever shows it.
  virtual void FormDestroyed(TForm& form) = 0;
};

// The desktop in use. The application selects one at start; tests install
// theirs. Never null once selected.
Desktop& CurrentDesktop();
Desktop* CurrentDesktopOrNull();
void SetDesktop(Desktop* desktop);

// Selects the desktop of the platform's window system: FLTK on Linux, Win32
// on Windows (trovik_platform defines it).
void UseNativeDesktop();
// Whether a text written to standard error reaches someone: false only on
// Windows for the panel started as Explorer starts it (a file dropped on
// it, a shortcut: no console and no standard handles), where a text for
// the person who started it is shown in a box instead (trovik_platform
// defines it).
bool StandardErrorIsSeen();
#if !defined(_WIN32)
// Selects the FLTK desktop (real windows on the display).
void UseFltkDesktop();
#endif

// The answer of a box that no one answers otherwise (a headless desktop's
// default): its first button.
int FirstButtonAnswer(UINT style);
