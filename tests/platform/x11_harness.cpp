/*
 * Runs GUI tests against a private Xvfb server and drives the windows inside it. XvfbServer::Start
 * spawns Xvfb with -displayfd, reads from a pipe the display number Xvfb picks, and exports it as
 * DISPLAY. Each later helper opens its own connection with XOpenDisplay(nullptr), so Start must
 * run before them. Window lookup polls the root's children until a deadline, while input and
 * screenshots go through xdotool, xwd and convert run by the shell. ChildProcess spawns the
 * program under test with an edited environment and collects its exit status with waitpid.
 */
#include "tests/platform/x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// True for anything stat can reach, whether file or directory.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Tries the UTF-8 _NET_WM_NAME first and falls back to WM_NAME through XFetchName when that read
// yields no data.
std::string WindowTitle(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    // For an 8-bit UTF8_STRING, count is the byte length, so no terminator is needed.
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Scans only the direct children of parent, in the order XQueryTree returns them. It keeps the
// first viewable one whose title matches exactly.
Window FindIn(Display* display, Window parent, const std::string& title) {
  Window root, ignored;
  Window* children = nullptr;
  unsigned int count = 0;
  // A failed query reads as "not found", because callers treat 0 as no window.
  if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && WindowTitle(display, children[i]) == title) {
      found = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  // Gives the shell's exit code, such as 0 on success, or -1 when the shell did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool XvfbServer::Installed() {
  // Checks the usual path first, then asks the shell whether Xvfb is anywhere on PATH.
  return Exists("/usr/bin/Xvfb") || Shell("command -v Xvfb >/dev/null 2>&1") == 0;
}

// Xvfb chooses a free display number itself (-displayfd) and writes it to
// a pipe once it accepts connections, so tests running side by side never
// race for the same number or connect to each other's server.
bool XvfbServer::Start(const std::string& screen) {
  if (!Installed()) return false;
  int fds[2];
  // fds[1] becomes descriptor 3 in the child, which is the number passed to -displayfd.
  if (pipe(fds) != 0) return false;
  // -noreset: without it the server resets whenever its last client leaves,
  // and a test connecting during the reset is refused.
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  // The argv pointers point into args, which must stay alive until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The read end goes first: it may itself be descriptor 3.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end makes read return end-of-file if Xvfb dies without writing,
  // instead of waiting out the poll.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  // The display number and a newline, within 10 s.
  std::string number;
  pollfd wait{fds[0], POLLIN, 0};
  // The 10 s limit restarts on each poll. If Xvfb writes "1\n", number is "1\n", end is 1 and the
  // name becomes ":1".
  while (number.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
    char chunk[16];
    ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    number.append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  const size_t end = number.find('\n');
  // end == 0 is a line with no number. The server is killed and reaped so that no stray process is
  // left.
  if (end == std::string::npos || end == 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  // Built up in a new string: GCC 12 at -O3 gives a false -Wrestrict on the
  // replace that ":" + text and assigning a literal inline.
  std::string name(1, ':');
  name.append(number, 0, end);
  name_ = std::move(name);
  // Also reaches any ChildProcess started later, since it copies environ.
  setenv("DISPLAY", name_.c_str(), 1);
  return true;
}

void XvfbServer::Stop() {
  // A second call does nothing. name_ and DISPLAY keep their old values.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Window FindWindowByTitle(const std::string& title, int timeoutMs) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  Window found = 0;
  // A timeoutMs of 0 gives exactly one scan.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    found = FindIn(display, DefaultRootWindow(display), title);
    if (found != 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  XCloseDisplay(display);
  return found;
}

bool WindowWithTitleExists(const std::string& title) {
  return FindWindowByTitle(title, 0) != 0;
}

bool SendCloseRequest(Window window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes only to the client that created the window.
  Status ok = XSendEvent(display, window, False, NoEventMask, &event);
  // Waits until the server has processed the send before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
  // Nonzero only means the event was sent, not that the window closed.
  return ok != 0;
}

int Xdotool(const std::string& arguments) {
  // arguments are pasted into the shell unquoted, and all output is discarded.
  return Shell("xdotool " + arguments + " >/dev/null 2>&1");
}

int TypeKeys(Window window, const std::string& keys) {
  std::string id = std::to_string(window);
  // --sync waits until focus has moved before typing, and keys go 30 ms apart.
  return Xdotool("windowfocus --sync " + id + " key --delay 30 " + keys);
}

int ClickAt(Window window, int x, int y) {
  std::string id = std::to_string(window);
  return Xdotool("mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
                 " click 1");
}

bool ScreenshotPng(const std::string& path) {
  // The path sits in single quotes, and the result is the status of convert, the last stage of the
  // pipeline.
  return Shell("xwd -root -silent | convert xwd:- '" + path + "'") == 0;
}

// Returns count items as bytes, which equals the byte length for 8-bit string properties.
std::string WindowProperty(Window window, const char* name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return "";
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 65536, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    value.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  XCloseDisplay(display);
  return value;
}

int RunUnderXvfb(const char* what, const std::function<int()>& run) {
  if (!XvfbServer::Installed()) {
    std::printf("Xvfb is not installed: skipping %s\n", what);
    return 77;
  }
  // The server lives until run returns, and its destructor then stops it.
  XvfbServer server;
  if (!server.Start()) {
    std::puts("Xvfb did not start");
    return 1;
  }
  return run();
}

std::string BoxText(Window box) {
  std::string text;
  // Tries up to 250 times, 20 ms apart, about 5 s in all. The result is empty if the property
  // never appears.
  for (int i = 0; i < 250 && (text = WindowProperty(box, "_TROVIK_BOX_TEXT")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

ChildProcess::~ChildProcess() {
  Kill();
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  // SIGKILL cannot be caught, and Reap(0) blocks until the child is gone, so exitCode_ becomes 128
  // + 9 = 137.
  kill(pid_, SIGKILL);
  Reap(0);
}

bool ChildProcess::Start(const std::string& path, const std::string& cwd,
                         const std::vector<std::string>& drop, const std::vector<std::string>& add,
                         const std::string& errorFile, const std::vector<std::string>& args) {
  exitCode_ = -1;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    // Matching is by the prefix "NAME=", so dropping "PATH" removes "PATH=..." but keeps
    // "PATHX=...".
    for (const std::string& name : drop) dropped = dropped || entry.rfind(name + "=", 0) == 0;
    if (!dropped) env.push_back(entry);
  }
  // Added entries come after the kept ones. A name that was not dropped can therefore appear
  // twice.
  env.insert(env.end(), add.begin(), add.end());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // argv[0] is the path itself.
  std::vector<std::string> words = {path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (!errorFile.empty()) {
    // Standard error is created or truncated with mode 0600.
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  // This is posix_spawn, not posix_spawnp, so path is not searched on PATH.
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // pid_ is reset so that Kill, Reap and Running treat a failed start as no child.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

// Collects the child's exit once it has ended; true when it has.
bool ChildProcess::Reap(int options) {
  int status = 0;
  // waitpid gives 0 under WNOHANG while the child runs, or -1 on error. Both leave pid_ unchanged.
  if (pid_ <= 0 || waitpid(pid_, &status, options) != pid_) return false;
  pid_ = -1;
  // For example, exit(3) gives 3 and SIGTERM gives 128 + 15 = 143.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms. An already reaped child returns its stored code at once, and a child that
  // never started returns -1.
  while (pid_ > 0 && !Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitCode_;
}

bool ChildProcess::Running() {
  // A true "not running" also reaps the child, so a later WaitForExit returns the stored code.
  return pid_ > 0 && !Reap(WNOHANG);
}
