// The desktop on Windows: real Win32 windows.
//
// Every form is a top-level window of its own class, every button a BUTTON
// and every label a STATIC (with SS_NOPREFIX, so '&' shows as it stands).
// The message loop passes input through IsDialogMessage, so Tab, Enter and
// the Alt+letter accelerators of the button captions work as on any
// dialog. Message boxes are the system's own. Texts are Windows-1252 bytes,
// shown through the W functions (converted to UTF-16), so they read the same
// under any ANSI code page. Forms are laid out at 96 dpi and scaled to the
// resolution of their window.
#pragma once

#include <functional>

#include "platform/desktop.h"
#include "platform/vcl.h"

class Win32Desktop : public Desktop {
 public:
  // Registers the window class; throws Exception when it cannot.
  void Start() override;
  // The system's box, owned by the form's window. Its modal loop is a safe
  // point of the shutdown (a thread timer checks for a request), and a
  // close request sent or posted to the box itself (taskkill's WM_CLOSE)
  // ends the panel there as SIGTERM, never as the box's Cancel.
  int MessageBox(HWND owner, const char* text, const char* caption, UINT style) override;
  void Beep(UINT type) override;
  // A real sleep of the full length (a high-resolution timer, or a 1-ms
  // timer resolution while it lasts) that a shutdown request cuts short
  // (shutdown.h). Meanwhile the window answers the messages sent to it,
  // drops the operator's input and paints what the system invalidated
  // from the copy of the last Repaint; a close request posted to it is
  // acted on.
  void Sleep(DWORD milliseconds) override;
  void MeasureText(const TFont& font, const std::string& text, int& width, int& height) override;
  void ControlChanged(TControl& control) override;
  // Invalidates the window and its controls and paints them before
  // returning (RedrawWindow with RDW_UPDATENOW), and keeps a copy of what
  // it painted; answers the messages sent to the window first, dispatches
  // no input. Nothing else paints anything new outside the message loop
  // and the boxes: a change of a control only invalidates it, and what the
  // system invalidates meanwhile is painted from the copy.
  void Repaint(TForm& form) override;
  void RunMessageLoop(TForm& mainForm) override;
  void FormDestroyed(TForm& form) override;
  [[noreturn]] void EndProcess(int exitCode) override;

  // The form's window, created with its controls when first needed.
  HWND WindowOf(TForm& form);
  // The system window of a control; null before its form has a window.
  static HWND ControlWindow(const TControl& control);
};

// The Win32 desktop that UseNativeDesktop selects on Windows.
Win32Desktop& TheWin32Desktop();
