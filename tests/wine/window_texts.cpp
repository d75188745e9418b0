// Prints the texts of a top-level window and of its controls as another
// program reads them (GetWindowTextW), in UTF-8: what an operator's screen
// reader or any other program sees, whatever the ANSI code page.
//   window_texts [--bounds] TITLE
// Waits up to 30 s for a visible top-level window titled TITLE, then prints
// its own text on the first line and one line per child window after it:
// "<class>\t<text>", a line break inside a text written as "\n". With
// --bounds each line also holds the window's client size, or the child's
// rectangle in the client area: "\t<left> <top> <width> <height>". Exit
// code 0, or 1 when no such window appears.
#include <windows.h>

#include <cstdio>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  const bool withBounds = argc == 3 && std::string(argv[1]) == "--bounds";
  if (argc != 2 && !withBounds) {
    std::fprintf(stderr, "usage: window_texts [--bounds] TITLE\n");
    return 2;
  }
  const char* name = argv[argc - 1];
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
  std::fprintf(stderr, "window_texts: no window titled %s\n", name);
  return 1;
}
