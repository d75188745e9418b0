// Another program's view of the panel's windows, as Windows itself, a
// screen reader and a task manager see them: what a window and its controls
// read, whether the window answers, whether the system takes it for hung,
// and the requests to close.
//   window_probe texts TITLE                the texts of a window and its controls
//   window_probe bounds TITLE               the same with their client bounds
//   window_probe wait-text PREFIX SECONDS   a control's text begins with PREFIX
//   window_probe alive SECONDS              every 250 ms a 1-s SendMessageTimeout
//                                           (WM_NULL) is answered, never hung
//   window_probe close                      posts WM_CLOSE (as taskkill does)
//   window_probe pid                        prints the window's process id
//   window_probe sys-close                  the window menu's Close (SC_CLOSE),
//                                           sent as the menu sends it and
//                                           posted as the taskbar posts it
//   window_probe log-off                    WM_QUERYENDSESSION, then WM_ENDSESSION
//   window_probe console PROGRAM [ARG...]   runs PROGRAM as a console window
//                                           starts a GUI-subsystem program
//                                           and prints what the window shows
//   window_probe explorer PROGRAM [ARG...]  runs PROGRAM as Explorer starts it
//                                           (no console, no standard handles),
//                                           waits for it and prints "exit N"
// texts and bounds wait up to 30 s for a visible top-level window titled
// TITLE, then print its own text on the first line and one line per child
// window after it, as GetWindowTextW reads them (whatever the ANSI code
// page), in UTF-8: "<class>\t<text>", a line break inside a text written as
// "\n"; bounds adds the window's client size, or the child's rectangle in
// the client area: "\t<left> <top> <width> <height>".
// console gives the probe a console window of its own and starts PROGRAM
// from it the way the command prompt starts a GUI-subsystem program: the
// program gets no standard handles (none is passed or inherited). When it
// has ended, the probe prints "exit N" and then the console's lines as the
// window shows them (trailing blanks cut), to the probe's own standard
// output from before it took the console.
// explorer gives up the probe's console first, so that the program finds
// none to attach to, and waits up to 120 s.
// Exit code 0 when the check holds or the request was made, 1 otherwise,
// 2 on bad arguments or without the window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/tool_run.h"  // WindowsQuoted

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM withBounds) {
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  std::printf("%s\t%s", Utf8(className).c_str(), Escaped(Utf8(TextOf(child))).c_str());
  if (withBounds != 0) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    std::printf("\t%ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
  std::printf("\n");
  return TRUE;
}

// Prints the window titled name and its controls; 1 when none appears.
int PrintTexts(const char* name, bool withBounds) {
  const int units = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring title(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, title.data(), units);
  title.resize(static_cast<size_t>(units > 0 ? units - 1 : 0));
  for (int tries = 0; tries < 300; ++tries) {
    HWND window = FindWindowW(nullptr, title.c_str());
    if (window != nullptr && IsWindowVisible(window)) {
      std::printf("%s", Escaped(Utf8(TextOf(window))).c_str());
      if (withBounds) {
        RECT client;
        GetClientRect(window, &client);
        std::printf("\t%ld %ld", client.right - client.left, client.bottom - client.top);
      }
      std::printf("\n");
      EnumChildWindows(window, PrintChild, withBounds ? 1 : 0);
      return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "window_probe: no window titled %s\n", name);
  return 1;
}

HWND MainWindow() {
  return FindWindowA("TrovikForm", "Trovik");
}

struct TextSearch {
  const char* prefix;
  bool found;
};

BOOL CALLBACK MatchText(HWND control, LPARAM data) {
  auto* search = reinterpret_cast<TextSearch*>(data);
  char text[512] = {};
  // Another process's window: the text is read without a message to it.
  GetWindowTextA(control, text, sizeof text);
  if (std::strncmp(text, search->prefix, std::strlen(search->prefix)) == 0) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

int WaitText(const char* prefix, int seconds) {
  for (int waited = 0; waited <= seconds * 10; ++waited) {
    if (HWND window = MainWindow()) {
      TextSearch search{prefix, false};
      EnumChildWindows(window, MatchText, reinterpret_cast<LPARAM>(&search));
      if (search.found) return 0;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "window_probe: no control reads \"%s...\"\n", prefix);
  return 1;
}

int Alive(HWND window, int seconds) {
  int asked = 0, answered = 0, hung = 0;
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (GetTickCount64() < end) {
    DWORD_PTR result = 0;
    ++asked;
    if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0) {
      ++answered;
    }
    if (IsHungAppWindow(window)) ++hung;
    Sleep(250);
  }
  std::printf("answered %d of %d, hung %d times\n", answered, asked, hung);
  return asked > 0 && answered == asked && hung == 0 ? 0 : 1;
}

int LogOff(HWND window) {
  DWORD_PTR agreed = 0;
  if (SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                          &agreed) == 0) {
    std::fprintf(stderr, "window_probe: the log-off query was not answered\n");
    return 1;
  }
  if (agreed == FALSE) {
    std::fprintf(stderr, "window_probe: the window refused the log-off\n");
    return 1;
  }
  // The panel ends while it handles this: no answer is expected.
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                      &result);
  return 0;
}

// The window menu's Close: sent (the menu's own SC_CLOSE reaches the window
// procedure directly) and posted (the taskbar's "Close window").
int SystemClose(HWND window) {
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_ABORTIFHUNG, 5000, &result) ==
      0) {
    std::fprintf(stderr, "window_probe: the window menu's Close was not answered\n");
    return 1;
  }
  return PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0) != 0 ? 0 : 1;
}

// The command line of a program and its arguments, each quoted as the C
// runtime reads it back.
std::string CommandLine(int argc, char** argv) {
  std::string command;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) command += ' ';
    command += WindowsQuoted(argv[i]);
  }
  return command;
}

int Explorer(int argc, char** argv) {
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  std::string command = CommandLine(argc, argv);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;  // and all three null
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &start, &process)) {
    std::fprintf(stderr, "window_probe: cannot start %s (error %lu)\n", argv[0], GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  DWORD code = 259;
  const bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &code);
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hProcess);
  const std::string text = ended ? "exit " + std::to_string(code) + "\n" : "did not end\n";
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return ended ? 0 : 1;
}

int Console(int argc, char** argv) {
  const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) {
    std::fprintf(stderr, "window_probe: no console (error %lu)\n", GetLastError());
    return 2;
  }
  std::string command = CommandLine(argc, argv);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;  // and all three null
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                      &process)) {
    std::fprintf(stderr, "window_probe: cannot start %s (error %lu)\n", argv[0], GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  DWORD code = 259;
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (!ended) {
    std::fprintf(stderr, "window_probe: %s did not end\n", argv[0]);
    return 1;
  }
  std::string text = "exit " + std::to_string(code) + "\n";
  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
    std::fprintf(stderr, "window_probe: the console cannot be read (error %lu)\n", GetLastError());
    return 2;
  }
  const SHORT rows = static_cast<SHORT>(info.dwCursorPosition.Y + 1);
  for (SHORT y = 0; y < rows; ++y) {
    std::wstring line(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()), {0, y},
                                &read);
    line.resize(read);
    while (!line.empty() && (line.back() == L' ' || line.back() == L'\0')) line.pop_back();
    text += Utf8(line) + "\n";
  }
  CloseHandle(screen);
  DWORD written = 0;
  WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: window_probe texts TITLE | bounds TITLE | wait-text PREFIX SECONDS | "
                 "alive SECONDS | close | pid | sys-close | log-off | console PROGRAM [ARG...] | "
                 "explorer PROGRAM [ARG...]\n");
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "texts") == 0 && argc == 3) return PrintTexts(argv[2], false);
  if (std::strcmp(command, "bounds") == 0 && argc == 3) return PrintTexts(argv[2], true);
  if (std::strcmp(command, "console") == 0 && argc >= 3) return Console(argc - 2, argv + 2);
  if (std::strcmp(command, "explorer") == 0 && argc >= 3) return Explorer(argc - 2, argv + 2);
  if (std::strcmp(command, "wait-text") == 0 && argc == 4) {
    return WaitText(argv[2], std::atoi(argv[3]));
  }
  HWND window = MainWindow();
  if (window == nullptr) {
    std::fprintf(stderr, "window_probe: no window \"Trovik\"\n");
    return 2;
  }
  if (std::strcmp(command, "alive") == 0 && argc == 3) return Alive(window, std::atoi(argv[2]));
  if (std::strcmp(command, "close") == 0 && argc == 2) {
    return PostMessageA(window, WM_CLOSE, 0, 0) != 0 ? 0 : 1;
  }
  if (std::strcmp(command, "log-off") == 0 && argc == 2) return LogOff(window);
  if (std::strcmp(command, "sys-close") == 0 && argc == 2) return SystemClose(window);
  if (std::strcmp(command, "pid") == 0 && argc == 2) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::printf("%lu\n", pid);
    return pid != 0 ? 0 : 1;
  }
  std::fprintf(stderr, "window_probe: bad arguments\n");
  return 2;
}
