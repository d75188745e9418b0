/*
 * Keeps the current desktop in one pointer and routes MessageBoxA, MessageBeep and Sleep to it,
 * telling the observer before and after each call.
 */
#include "platform/desktop.h"

#include <cstdio>
#include <cstdlib>

#include "platform/observer.h"

namespace {
Desktop* current = nullptr;
}

int FirstButtonAnswer(UINT style) {
  // Only the style's button-group bits decide the answer: Yes for Yes/No, Retry for Retry/Cancel,
  // and OK for any other group.
  switch (style & MB_TYPEMASK) {
    case MB_YESNO:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    default:
      return IDOK;
  }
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
  // A null text or caption is passed on as an empty string, so neither the observer nor the
  // desktop receives null.
  const char* shownText = text != nullptr ? text : "";
  const char* shownCaption = caption != nullptr ? caption : "";
  NotifyBoxOpening(shownText, shownCaption, style);
  const int answer = CurrentDesktop().MessageBox(owner, shownText, shownCaption, style);
  NotifyBoxClosed(answer);
  return answer;
}

BOOL MessageBeep(UINT type) {
  NotifyBeeped(type);
  CurrentDesktop().Beep(type);
  return 1;
}

void Sleep(DWORD milliseconds) {
  NotifySleepBegins(milliseconds);
  CurrentDesktop().Sleep(milliseconds);
  NotifySleepEnded(milliseconds);
}
