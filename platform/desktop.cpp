#include "platform/desktop.h"

#include <cstdio>
#include <cstdlib>

namespace {
Desktop* current = nullptr;
}

Desktop& CurrentDesktop() {
  if (current == nullptr) {
    std::fputs("trovik: no desktop selected\n", stderr);
    std::abort();
  }
  return *current;
}

void SetDesktop(Desktop* desktop) {
  current = desktop;
}

void Desktop::EndProcess(int exitCode) {
  std::exit(exitCode);
}

Desktop* CurrentDesktopOrNull() {
  return current;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style) {
  return CurrentDesktop().MessageBox(owner, text != nullptr ? text : "",
                                     caption != nullptr ? caption : "", style);
}

BOOL MessageBeep(UINT type) {
  CurrentDesktop().Beep(type);
  return 1;
}

void Sleep(DWORD milliseconds) {
  CurrentDesktop().Sleep(milliseconds);
}
