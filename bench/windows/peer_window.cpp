// The start-up peer of the Windows panel: a bare Win32 window with the same
// size, font and controls (two buttons, seven labels) and the panel's
// application manifest (bench/windows/CMakeLists.txt), nothing else: no
// library, no configuration. Its start-up and memory are what any window
// with these controls costs.
#include <windows.h>

namespace {

// Closing the window through the system menu or close box destroys it, and WM_DESTROY posts
// WM_QUIT so that the message loop in main ends; every other message gets the default handling.
LRESULT CALLBACK PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// One child control: its window class, its caption and its rectangle in the client area, in
// pixels.
struct Control {
  const char* className;
  const char* caption;
  int left, top, width, height;
};

const Control kControls[] = {
    {"BUTTON", "Carregar Configura\xE7\xE3o", 8, 16, 153, 25},
    {"BUTTON", "Ler Sensores e Executar", 328, 16, 153, 25},
    {"STATIC", "Ei not enabled.", 16, 45, 140, 13},
    {"STATIC", "Robot not built.", 16, 64, 140, 13},
    {"STATIC", "Script not assigned.", 16, 128, 140, 13},
    {"STATIC", "Switch not read.", 336, 45, 140, 13},
    {"STATIC", "Macro not running.", 336, 96, 140, 13},
    {"STATIC", "Label1", 192, 88, 32, 13},
    {"STATIC", "Rodando...", 336, 136, 53, 13},
};

}  // namespace

int main() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = PeerProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = "TrovikPeer";
  if (RegisterClassA(&windowClass) == 0) return 1;

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // 562 x 208 is the client area; AdjustWindowRectEx grows the rectangle by the caption and
  // borders of this style, so the created window's client area keeps that size.
  RECT outer{0, 0, 562, 208};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  HWND window = CreateWindowExA(0, "TrovikPeer", "Trovik", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  // A negative height asks for a character height of 11 logical units rather than a cell height.
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, "MS Sans Serif");
  for (const Control& c : kControls) {
    // Only the first letter separates the two classes the table uses, BUTTON and STATIC, and it
    // picks the push-button or left-aligned static style.
    const bool button = c.className[0] == 'B';
    HWND control = CreateWindowExA(
        0, c.className, c.caption,
        WS_CHILD | WS_VISIBLE | (button ? WS_TABSTOP | BS_PUSHBUTTON : SS_LEFT | SS_NOPREFIX),
        c.left, c.top, c.width, c.height, window, nullptr, instance, nullptr);
    // FALSE skips the redraw, since the window is not shown yet.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG message;
  // GetMessageA returns 0 on WM_QUIT and -1 on error, and the loop stops on both.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageA(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // The font stays alive until the loop ends because every control draws with it.
  DeleteObject(font);
  return 0;
}
