// Helpers for tests that need a display: a private Xvfb server, finding
// windows by title, close requests and xdotool input.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// An Xvfb server of our own on a free display number. Start sets DISPLAY.
class XvfbServer {
 public:
  ~XvfbServer() { Stop(); }
  // False when Xvfb is not installed (the caller skips) or did not come up.
  // screen: its one screen's size and depth.
  bool Start(const std::string& screen = "1024x768x24");
  void Stop();
  static bool Installed();
  const std::string& DisplayName() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A program started by a test in a directory of its choosing, with this
// process's environment less the variables named in drop and plus those in
// add ("NAME=value"), its standard error written to errorFile when one is
// named, and the arguments args. Killed if it is still running when
// destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
  bool Start(const std::string& path, const std::string& cwd,
             const std::vector<std::string>& drop = {}, const std::vector<std::string>& add = {},
             const std::string& errorFile = "", const std::vector<std::string>& args = {});
  // The exit code (128 + the signal when killed by one), or -1 if it did not
  // end within timeout.
  int WaitForExit(std::chrono::milliseconds timeout);
  bool Running();
  // Kills the child if it is still running and collects it.
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  bool Reap(int options);
  pid_t pid_ = -1;
  int exitCode_ = -1;  // once reaped
};

// The main of a test program that needs a display: starts a private Xvfb
// for the whole program and returns run()'s result; 77 (the skip code the
// tests register) with a note when Xvfb is not installed, 1 when it did not
// come up. `what` names the tests in that note.
int RunUnderXvfb(const char* what, const std::function<int()>& run);

// The first top-level window whose title is exactly title (WM_NAME or
// _NET_WM_NAME), waiting up to timeoutMs; 0 when none appeared.
Window FindWindowByTitle(const std::string& title, int timeoutMs);
// Whether a window of that title is mapped right now.
bool WindowWithTitleExists(const std::string& title);

// Sends a window the close request the close box sends (WM_DELETE_WINDOW).
bool SendCloseRequest(Window window);

// Runs xdotool with the arguments (a shell fragment); its exit status.
int Xdotool(const std::string& arguments);
// Focuses the window and types the keys (xdotool key names, space-separated).
int TypeKeys(Window window, const std::string& keys);
// Clicks mouse button 1 at client coordinates of the window.
int ClickAt(Window window, int x, int y);

// Writes a PNG of the whole screen; true on success.
bool ScreenshotPng(const std::string& path);

// A string property of a window (e.g. "_TROVIK_BOX_TEXT"); empty if unset.
std::string WindowProperty(Window window, const char* name);
// The text of a message box (its _TROVIK_BOX_TEXT property, UTF-8), waiting
// up to 5 s for it to be set after the box appeared.
std::string BoxText(Window box);
