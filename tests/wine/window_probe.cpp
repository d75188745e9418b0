// Another program's view of the panel's main window, as Windows itself and
// a task manager see it: whether the window answers, whether the system
// takes it for hung, what its labels read, and the requests to close.
//   window_probe wait-text PREFIX SECONDS   a control's text begins with PREFIX
//   window_probe alive SECONDS              every 250 ms a 1-s SendMessageTimeout
//                                           (WM_NULL) is answered, never hung
//   window_probe close                      posts WM_CLOSE (as taskkill does)
//   window_probe log-off                    WM_QUERYENDSESSION, then WM_ENDSESSION
// Exit code 0 when the check holds or the request was made, 1 otherwise,
// 2 on bad arguments or without the window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: window_probe wait-text PREFIX SECONDS | alive SECONDS | close | "
                 "log-off\n");
    return 2;
  }
  const char* command = argv[1];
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
  std::fprintf(stderr, "window_probe: bad arguments\n");
  return 2;
}
