#include "platform/win32_desktop.h"

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "platform/panel_names.h"
#include "platform/shutdown.h"
#include "text/cp1252.h"
#include "win32_system.h"

namespace {

const wchar_t kFormClass[] = L"TrovikForm";
// Control identifiers start above the dialog manager's IDOK and IDCANCEL.
constexpr int kFirstControlId = 100;
// How often the modal loop of a system box looks for a shutdown request.
constexpr UINT kBoxShutdownCheckMs = 100;
// How often a sleep looks for a close request posted to the window.
constexpr DWORD kPostedCheckMs = 100;

// The form's defaults: a sizeable frame with minimise and maximise boxes.
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// The program's icon resource (packaging/windows/icon.rc.in).
constexpr WORD kProgramIconId = 1;

// The resolution forms are laid out for.
constexpr UINT kDesignDpi = 96;

// Not every SDK names it; the system has it from Windows 10 1803 on.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// While a button's handler runs (the sort cycle, the configuration
// sequence): the panel reads no input, and a close request from another
// program ends it as SIGTERM does.
int handlersRunning = 0;

// While a system box is open: a close request from another program ends the
// panel as SIGTERM does, whether it is sent to the box or to a form.
int boxesOpen = 0;
// While the default window procedure turns a form's own window-menu Close
// (SC_CLOSE) into WM_CLOSE: that WM_CLOSE is the operator's, not another
// program's.
bool formOwnClose = false;

// What a form's window keeps beside the form.
struct FormPeer {
  HWND window = nullptr;
  bool closed = false;
  HWND lastFocus = nullptr;
  UINT dpi = kDesignDpi;  // the window's own, which its bounds and fonts follow
  // What the last Repaint put on the screen (the client area with its
  // controls): outside the message loop the system's WM_PAINT is answered
  // from it. Null before the first copy.
  HBITMAP shown = nullptr;
  SIZE shownSize{0, 0};
  // The buttons in the order OrderButtons last put them, bottom-most last.
  std::vector<HWND> buttonOrder;
};

// While the window paints from its copy, the form's own background is not
// erased first.
bool paintingFromCopy = false;

// A Windows-1252 text for the W functions, so that it reads the same under
// any ANSI code page; a character that the code page lacks, kept as "&#N;"
// (a path from the system, Utf16ToCp1252Marked), shows as itself.
std::wstring Wide(const std::string& cp1252) {
  const std::u16string units = Cp1252MarkedToUtf16(cp1252);
  return std::wstring(units.begin(), units.end());
}

// A length in the form's 96-dpi layout, at the window's resolution.
int Scaled(int value, UINT dpi) {
  return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

// The DPI calls of Windows 10 (1607 and later), looked up when first
// needed: the panel also runs on Windows 7 and 8, which lack them and where
// every window has the system's resolution. The shutdown's reason calls
// (Vista and later) likewise.
template <class Function>
Function User32Function(const char* name) {
  return reinterpret_cast<Function>(win32::SystemResolve(GetModuleHandleA("user32.dll"), name));
}

// The timer-resolution calls of winmm.dll, loaded from the system folder
// when a sleep first needs them: only where the system has no
// high-resolution waitable timer (before Windows 10 1803). Linked, winmm.dll
// and the libraries it brings would load at every start for nothing. The
// library stays loaded for the process's life, as a linked one would.
using TimePeriodFn = UINT(WINAPI*)(UINT);
struct TimePeriodCalls {
  TimePeriodFn begin = nullptr;
  TimePeriodFn end = nullptr;
};

TimePeriodCalls LoadTimePeriodCalls() {
  TimePeriodCalls calls;
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  const wchar_t kName[] = L"\\winmm.dll";
  if (length == 0 || length + std::size(kName) > MAX_PATH) return calls;
  lstrcpynW(path + length, kName, static_cast<int>(MAX_PATH - length));
  HMODULE winmm = LoadLibraryW(path);
  if (winmm == nullptr) return calls;
  calls.begin = reinterpret_cast<TimePeriodFn>(win32::SystemResolve(winmm, "timeBeginPeriod"));
  calls.end = reinterpret_cast<TimePeriodFn>(win32::SystemResolve(winmm, "timeEndPeriod"));
  if (calls.begin == nullptr || calls.end == nullptr) {
    win32::SystemRelease(winmm);
    return TimePeriodCalls{};
  }
  return calls;
}

const TimePeriodCalls& TimePeriod() {
  static const TimePeriodCalls calls = LoadTimePeriodCalls();
  return calls;
}

UINT SystemDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr && window != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
  }
  return SystemDpi();
}

// The frame of a form's window at a resolution: how far the outer edges lie
// outside the client area.
RECT FrameAt(UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, 0, 0};
  if (adjustForDpi != nullptr && adjustForDpi(&frame, kFormStyle, FALSE, 0, dpi)) return frame;
  // Without it the system's metrics are those of its own resolution.
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  const UINT system = SystemDpi();
  return RECT{MulDiv(frame.left, dpi, system), MulDiv(frame.top, dpi, system),
              MulDiv(frame.right, dpi, system), MulDiv(frame.bottom, dpi, system)};
}

// The client size of a form's window at a resolution. A form that gives its
// outer size (Width x Height at 96 dpi) has that size at 96 dpi, and its
// client area is what the frame of 96 dpi leaves; a form without one gives
// its client size. That client area is scaled by DPI/96, as a form that
// scales itself scales it; the frame of the window's resolution goes around
// it.
SIZE ClientSize(const TForm& form, UINT dpi) {
  int width = form.ClientWidth;
  int height = form.ClientHeight;
  if (form.Width > 0 && form.Height > 0) {
    const RECT frame96 = FrameAt(kDesignDpi);
    width = form.Width - (frame96.right - frame96.left);
    height = form.Height - (frame96.bottom - frame96.top);
  }
  return SIZE{Scaled(std::max(width, 1), dpi), Scaled(std::max(height, 1), dpi)};
}

// Sizes the window so that its client area is client, at its top-left
// corner or, when given, at a new one. The frame is the one the system
// gives for the resolution; where the window's real frame differs (as under
// a theme of other metrics), a second step makes the client area right.
void SetClientSize(HWND window, SIZE client, UINT dpi, const POINT* at) {
  const RECT frame = FrameAt(dpi);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (at != nullptr ? 0 : SWP_NOMOVE);
  SetWindowPos(window, nullptr, at != nullptr ? at->x : 0, at != nullptr ? at->y : 0,
               client.cx + frame.right - frame.left, client.cy + frame.bottom - frame.top, flags);
  RECT inner, outer;
  GetClientRect(window, &inner);
  GetWindowRect(window, &outer);
  const int dx = client.cx - (inner.right - inner.left);
  const int dy = client.cy - (inner.bottom - inner.top);
  if (dx != 0 || dy != 0) {
    SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + dx,
                 outer.bottom - outer.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The system colours (clBtnFace, clWindowText) are the system's current
// ones; other colours are 0xRRGGBB.
COLORREF ToColorRef(TColor color) {
  if (IsSystemColor(color)) return GetSysColor(static_cast<int>(SystemColorIndex(color)));
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// Fonts and brushes live as long as the process: a panel uses a handful
// (one set per resolution its windows are shown at).
HFONT FontFor(const TFont& font, UINT dpi) {
  static std::map<std::pair<std::string, int>, HFONT> fonts;
  const int height = Scaled(font.Height, dpi);
  auto key = std::make_pair(font.Name, height);
  auto it = fonts.find(key);
  if (it != fonts.end()) return it->second;
  HFONT handle = CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, Wide(font.Name).c_str());
  if (handle == nullptr) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts.emplace(key, handle);
  return handle;
}

HBRUSH BrushFor(TColor color) {
  // The system's own brush, which follows a change of the colour scheme.
  if (IsSystemColor(color)) return GetSysColorBrush(static_cast<int>(SystemColorIndex(color)));
  static std::map<TColor, HBRUSH> brushes;
  auto it = brushes.find(color);
  if (it != brushes.end()) return it->second;
  HBRUSH brush = CreateSolidBrush(ToColorRef(color));
  brushes.emplace(color, brush);
  return brush;
}

FormPeer* PeerOf(TForm& form) {
  return static_cast<FormPeer*>(form.Peer);
}

TForm* FormOfWindow(HWND window) {
  return reinterpret_cast<TForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

TControl* ControlOfWindow(HWND window) {
  return reinterpret_cast<TControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// The button that has the focus in the form's window, if it is one of ours.
TButton* FocusedButton(HWND formWindow) {
  HWND focus = GetFocus();
  if (focus == nullptr || GetParent(focus) != formWindow) return nullptr;
  return dynamic_cast<TButton*>(ControlOfWindow(focus));
}

HWND FirstTabStop(HWND formWindow) {
  return GetNextDlgTabItem(formWindow, nullptr, FALSE);
}

bool IsFormWindow(HWND window) {
  wchar_t name[std::size(kFormClass) + 1] = {};
  return window != nullptr && GetClassNameW(window, name, static_cast<int>(std::size(name))) > 0 &&
         lstrcmpW(name, kFormClass) == 0;
}

// The operator's keyboard and mouse input, the window frame's included.
struct MessageRange {
  UINT first;
  UINT last;
};
// Touch and pen: WM_GESTURE, WM_GESTURENOTIFY and WM_TOUCH (Windows 7 on)
// with the pointer messages of Windows 8 on (WM_NCPOINTERUPDATE ..
// WM_POINTERHWHEEL, DM_POINTERHITTEST, WM_POINTERROUTEDTO ..
// WM_POINTERROUTEDRELEASED). A pointer message that is never handed to the
// default window procedure is never turned into a mouse click.
constexpr UINT kGestureFirst = 0x0119;  // WM_GESTURE
constexpr UINT kGestureLast = 0x011A;   // WM_GESTURENOTIFY
constexpr UINT kTouchFirst = 0x0240;    // WM_TOUCH
constexpr UINT kPointerLast = 0x0253;   // WM_POINTERROUTEDRELEASED
constexpr MessageRange kInputMessages[] = {
    {WM_KEYFIRST, WM_KEYLAST},
    {WM_MOUSEFIRST, WM_MOUSELAST},
    {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
    {kGestureFirst, kGestureLast},
    {kTouchFirst, kPointerLast},
};

// The window menu's Close posted to a form (the taskbar's "Close window"
// posts it) is the operator's own close, dropped while a handler runs as
// the input is; every other system command stays queued.
void DropPostedWindowMenuCloses() {
  MSG message;
  MSG others[8];
  size_t kept = 0;
  while (PeekMessageA(&message, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE | PM_NOYIELD)) {
    if ((message.wParam & 0xFFF0) == SC_CLOSE && IsFormWindow(message.hwnd)) continue;
    if (kept < std::size(others)) others[kept++] = message;
  }
  for (size_t i = 0; i < kept; ++i) {
    PostMessageA(others[i].hwnd, others[i].message, others[i].wParam, others[i].lParam);
  }
}

// The queue-state bits of touch and pen input (Windows 8 and later): the
// headers for Windows 7 leave them out of QS_INPUT and QS_ALLINPUT, and
// Windows 7 refuses a wait that names them. So they are asked for where a
// wait that names them is taken, decided once at run time.
constexpr DWORD kQsTouch = 0x0800;
constexpr DWORD kQsPointer = 0x1000;
DWORD TouchAndPenWakeBits() {
  static const DWORD bits = [] {
    const DWORD asked = QS_SENDMESSAGE | QS_INPUT | kQsTouch | kQsPointer;
    return MsgWaitForMultipleObjectsEx(0, nullptr, 0, asked, 0) != WAIT_FAILED
               ? kQsTouch | kQsPointer
               : 0u;
  }();
  return bits;
}

// Removes the operator's queued input (keys, mouse, the frame's mouse,
// touch and pen) without reading it.
void DropQueuedInput() {
  MSG message;
  for (const MessageRange& range : kInputMessages) {
    while (PeekMessageW(&message, nullptr, range.first, range.last, PM_REMOVE | PM_NOYIELD)) {
    }
  }
}

// Whether any input is queued for the thread now.
bool InputIsQueued() {
  MSG message;
  for (const MessageRange& range : kInputMessages) {
    if (PeekMessageW(&message, nullptr, range.first, range.last, PM_NOREMOVE | PM_NOYIELD)) {
      return true;
    }
  }
  return false;
}

// Removes the input that was queued after a handler began (at the tick
// since): all of it when none was queued then, as is the rule (the click
// or key that started the handler has been read); otherwise, of each kind,
// what is queued after the input that was waiting, which the message loop
// then reads in its turn.
void DropInputQueuedSince(DWORD since, bool inputWaitedThen) {
  if (!inputWaitedThen) {
    DropQueuedInput();
    return;
  }
  MSG message;
  for (const MessageRange& range : kInputMessages) {
    while (PeekMessageW(&message, nullptr, range.first, range.last, PM_NOREMOVE | PM_NOYIELD) &&
           static_cast<LONG>(message.time - since) > 0) {
      PeekMessageW(&message, nullptr, range.first, range.last, PM_REMOVE | PM_NOYIELD);
    }
  }
}

void PaintFromCopy(const MSG& message);

// Keeps the windows alive while the panel's code runs outside the message
// loop: any PeekMessage lets the system deliver the messages sent to the
// thread's windows (another program's probe, the log-off query), which are
// answered at once. The operator's input is removed and dropped, so that
// nothing the operator does then presses a button or closes the window,
// then or later. A close request posted by another program is handed to
// the window procedure; every other posted message stays queued. The
// window paints nothing new: what the system invalidates is painted from
// the copy of the last Repaint.
void AnswerSentMessagesAndDropInput() {
  DropPostedWindowMenuCloses();
  MSG message;
  DropQueuedInput();
  // A WM_CLOSE for another of the thread's windows (a control) goes back
  // to the queue once all are read (put back at once, it would be read
  // again); past a handful, the rest are dropped.
  MSG others[8];
  size_t kept = 0;
  while (PeekMessageA(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE | PM_NOYIELD)) {
    if (IsFormWindow(message.hwnd)) {
      DispatchMessageA(&message);
    } else if (kept < std::size(others)) {
      others[kept++] = message;
    }
  }
  for (size_t i = 0; i < kept; ++i) {
    PostMessageA(others[i].hwnd, others[i].message, others[i].wParam, others[i].lParam);
  }
  // What the system invalidated meanwhile (another window dragged over the
  // panel, a change of resolution) is painted from the copy of the last
  // Repaint: nothing new reaches the screen before the next one, and
  // nothing is left unpainted. Bounded, as a window that stays invalid
  // would be given to the loop again.
  for (int i = 0;
       i < 64 && PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE | PM_NOYIELD); ++i) {
    PaintFromCopy(message);
  }
}

// Keeps what the form's window shows now as its copy (see FormPeer).
void KeepWhatIsShown(FormPeer& peer) {
  RECT client;
  GetClientRect(peer.window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return;
  // Without the style's clipping of the controls: they are part of it.
  HDC screen = GetDCEx(peer.window, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS);
  if (screen == nullptr) return;
  if (peer.shown != nullptr && (peer.shownSize.cx != width || peer.shownSize.cy != height)) {
    DeleteObject(peer.shown);
    peer.shown = nullptr;
  }
  if (peer.shown == nullptr) {
    peer.shown = CreateCompatibleBitmap(screen, width, height);
    peer.shownSize = SIZE{width, height};
  }
  if (peer.shown != nullptr) {
    HDC copy = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(copy, peer.shown);
    // Read back as it stands where all of it can be seen (always, under
    // composition); where part of it is covered (without composition) the
    // screen has another window's pixels there, and it is drawn into
    // memory as it paints itself.
    RECT visible;
    const bool whole = GetClipBox(screen, &visible) == SIMPLEREGION && visible.left <= 0 &&
                       visible.top <= 0 && visible.right >= width && visible.bottom >= height;
    if (!whole || !BitBlt(copy, 0, 0, width, height, screen, 0, 0, SRCCOPY)) {
      PrintWindow(peer.window, copy, PW_CLIENTONLY);
    }
    SelectObject(copy, old);
    DeleteDC(copy);
  }
  ReleaseDC(peer.window, screen);
}

// Answers a WM_PAINT outside the message loop: the invalid part of the
// form's window, or of one of its controls, is drawn from the copy of what
// the last Repaint showed (stretched when the window's size changed since,
// as after a change of resolution) and validated. Another window of the
// thread, or a form without a copy yet, paints itself.
void PaintFromCopy(const MSG& message) {
  HWND window = message.hwnd;
  HWND formWindow = nullptr;
  if (IsFormWindow(window)) {
    formWindow = window;
  } else if (HWND parent = GetParent(window); IsFormWindow(parent)) {
    formWindow = parent;
  }
  TForm* form = formWindow != nullptr ? FormOfWindow(formWindow) : nullptr;
  FormPeer* peer = form != nullptr ? PeerOf(*form) : nullptr;
  if (peer == nullptr || peer->shown == nullptr) {
    DispatchMessageW(&message);
    return;
  }
  PAINTSTRUCT paint;
  paintingFromCopy = true;
  HDC dc = BeginPaint(window, &paint);
  paintingFromCopy = false;
  if (dc != nullptr) {
    RECT client;
    GetClientRect(formWindow, &client);
    const int clientWidth = std::max(1, static_cast<int>(client.right - client.left));
    const int clientHeight = std::max(1, static_cast<int>(client.bottom - client.top));
    POINT origin{0, 0};  // the window's client origin in the form's client area
    MapWindowPoints(window, formWindow, &origin, 1);
    const RECT& area = paint.rcPaint;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    HDC copy = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(copy, peer->shown);
    if (clientWidth == peer->shownSize.cx && clientHeight == peer->shownSize.cy) {
      BitBlt(dc, area.left, area.top, width, height, copy, area.left + origin.x,
             area.top + origin.y, SRCCOPY);
    } else {
      const int cx = peer->shownSize.cx, cy = peer->shownSize.cy;
      SetStretchBltMode(dc, COLORONCOLOR);
      StretchBlt(dc, area.left, area.top, width, height, copy,
                 MulDiv(area.left + origin.x, cx, clientWidth),
                 MulDiv(area.top + origin.y, cy, clientHeight), MulDiv(width, cx, clientWidth),
                 MulDiv(height, cy, clientHeight), SRCCOPY);
    }
    SelectObject(copy, old);
    DeleteDC(copy);
  }
  EndPaint(window, &paint);
}

// What Windows shows, while a handler runs, as the reason the panel keeps
// it from logging off or shutting down, and takes back when the handler
// returns. A log-off or shutdown the user goes on with still ends the panel
// (WM_ENDSESSION): the reason only tells what ending it now does.
void TellWindowsWhyBusy(TButton& button, bool busy) {
  using CreateReasonFn = BOOL(WINAPI*)(HWND, LPCWSTR);
  using DestroyReasonFn = BOOL(WINAPI*)(HWND);
  static const auto createReason = User32Function<CreateReasonFn>("ShutdownBlockReasonCreate");
  static const auto destroyReason = User32Function<DestroyReasonFn>("ShutdownBlockReasonDestroy");
  TForm* form = button.Parent();
  if (form == nullptr || form->Peer == nullptr) return;
  HWND window = static_cast<FormPeer*>(form->Peer)->window;
  if (!busy) {
    if (destroyReason != nullptr) destroyReason(window);
    return;
  }
  if (createReason == nullptr) return;
  createReason(window,
               button.Name() == kReadSwitchButtonName
                   ? L"The sort cycle is running; ending it releases the robot library."
                   : L"The configuration is loading; ending it releases the robot library.");
}

// Runs a button's handler. The system neither sleeps nor turns the display
// off while it runs (the cycle can run for hours without the operator
// touching the PC). A click that reaches the window while it runs (another
// program's BM_CLICK) starts nothing: the handler is never entered twice.
// What the window shows as it starts is kept (the system's paints during
// the handler show it until the handler's first Repaint), and the input
// queued while it ran, whether it slept or repainted or neither (the
// configuration sequence's calls), is removed as it ends: the message loop
// never reads it.
void RunHandler(TButton& button) {
  if (handlersRunning > 0) return;
  if (TForm* form = button.Parent(); form != nullptr && PeerOf(*form) != nullptr) {
    KeepWhatIsShown(*PeerOf(*form));
  }
  struct Running {
    explicit Running(TButton& pressed)
        : button(pressed), since(GetTickCount()), inputWaited(InputIsQueued()) {
      ++handlersRunning;
      SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
      TellWindowsWhyBusy(button, true);
    }
    ~Running() {
      TellWindowsWhyBusy(button, false);
      DropInputQueuedSince(since, inputWaited);
      SetThreadExecutionState(ES_CONTINUOUS);
      --handlersRunning;
    }
    TButton& button;
    const DWORD since;
    const bool inputWaited;
  } running(button);
  button.Click();
}

void ScaleFormTo(TForm& form, UINT dpi, const RECT* suggested);

// Not every SDK for Windows 7 names it; the system sends it from Windows 10
// 1703 on, before WM_DPICHANGED.
#ifndef WM_GETDPISCALEDSIZE
#define WM_GETDPISCALEDSIZE 0x02E4
#endif

// Where the manifest's per-monitor v2 is not to be had (Windows 10 before
// 1703 falls back to per-monitor v1), the title bar, menus and scroll bars
// are scaled only when the window asks for it as it is created. Looked up
// at run time: Windows 7 and 8 have none of these calls.
void EnableNonClientScalingIfPerMonitorV1(HWND window) {
  using ContextFn = HANDLE(WINAPI*)();
  using EqualFn = BOOL(WINAPI*)(HANDLE, HANDLE);
  using EnableFn = BOOL(WINAPI*)(HWND);
  static const auto threadContext = User32Function<ContextFn>("GetThreadDpiAwarenessContext");
  static const auto equal = User32Function<EqualFn>("AreDpiAwarenessContextsEqual");
  static const auto enable = User32Function<EnableFn>("EnableNonClientDpiScaling");
  if (threadContext == nullptr || equal == nullptr || enable == nullptr) return;
  const auto perMonitorV1 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
  if (equal(threadContext(), perMonitorV1)) enable(window);
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TForm* form = FormOfWindow(window);
  switch (message) {
    case WM_COMMAND: {
      auto child = reinterpret_cast<HWND>(lParam);
      if (child != nullptr && HIWORD(wParam) == BN_CLICKED) {
        if (auto* button = dynamic_cast<TButton*>(ControlOfWindow(child))) RunHandler(*button);
        return 0;
      }
      // Enter without a default button: the focused button is pressed.
      // Escape (IDCANCEL) does nothing, as the window has no cancel button.
      if (child == nullptr && LOWORD(wParam) == IDOK) {
        if (TButton* button = FocusedButton(window)) RunHandler(*button);
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      TControl* control = ControlOfWindow(reinterpret_cast<HWND>(lParam));
      if (control == nullptr) break;
      auto dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, ToColorRef(control->Font().Color));
      SetBkColor(dc, ToColorRef(control->Color()));
      return reinterpret_cast<LRESULT>(BrushFor(control->Color()));
    }
    case WM_CTLCOLORBTN:
      if (form != nullptr) return reinterpret_cast<LRESULT>(BrushFor(form->Color));
      break;
    case WM_ERASEBKGND:
      if (paintingFromCopy) return 1;  // the copy covers it
      if (form != nullptr) {
        RECT area;
        GetClientRect(window, &area);
        FillRect(reinterpret_cast<HDC>(wParam), &area, BrushFor(form->Color));
        return 1;
      }
      break;
    case WM_ACTIVATE:
      // The focus goes back where it was when the window is activated
      // again, as on a dialog.
      if (form != nullptr && PeerOf(*form) != nullptr) {
        FormPeer* peer = PeerOf(*form);
        if (LOWORD(wParam) == WA_INACTIVE) {
          HWND focus = GetFocus();
          if (focus != nullptr && GetParent(focus) == window) peer->lastFocus = focus;
        } else {
          HWND target = peer->lastFocus != nullptr ? peer->lastFocus : FirstTabStop(window);
          if (target != nullptr) SetFocus(target);
        }
      }
      return 0;
    case WM_SYSCOMMAND:
      // The operator's own close in every form (the title bar's X, Alt+F4,
      // the window menu's Close, the taskbar's "Close window") comes as
      // SC_CLOSE: dropped while a handler runs or a box is open (the
      // operator does not close the window under a running cycle);
      // otherwise the default procedure turns it into the WM_CLOSE below,
      // marked as the operator's.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (handlersRunning > 0 || boxesOpen > 0) return 0;
        const bool outer = formOwnClose;
        formOwnClose = true;
        const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        formOwnClose = outer;
        return result;
      }
      break;
    case WM_CLOSE:
      // While a handler runs or a box is open, a WM_CLOSE that is not the
      // window's own SC_CLOSE is another program's request (a task
      // manager, taskkill). The panel then ends as on SIGTERM, at the next
      // safe point (a sleep, the box's modal loop).
      if (!formOwnClose && (handlersRunning > 0 || boxesOpen > 0)) {
        NoteShutdownSignal(SIGTERM);
        return 0;
      }
      // Closing hides the window and ends the message loop; the
      // application then destroys the form.
      if (form != nullptr && PeerOf(*form) != nullptr) PeerOf(*form)->closed = true;
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_DPICHANGED:
      // Moved to a monitor of another resolution (or its scale changed):
      // the controls and fonts follow, the window takes the suggested
      // rectangle, the frame of the new resolution around the scaled
      // client area.
      if (form != nullptr && PeerOf(*form) != nullptr) {
        ScaleFormTo(*form, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
      }
      break;
    case WM_GETDPISCALEDSIZE:
      // The size that WM_DPICHANGED then gives the window: the frame of the
      // new resolution around the scaled client area. The system suggests
      // a rectangle of that size, so the window neither jumps nor is sized
      // twice.
      if (form != nullptr && PeerOf(*form) != nullptr && lParam != 0) {
        const UINT dpi = static_cast<UINT>(wParam);
        const SIZE client = ClientSize(*form, dpi);
        const RECT frame = FrameAt(dpi);
        auto* size = reinterpret_cast<SIZE*>(lParam);
        size->cx = client.cx + frame.right - frame.left;
        size->cy = client.cy + frame.bottom - frame.top;
        return TRUE;
      }
      break;
    case WM_NCCREATE:
      EnableNonClientScalingIfPerMonitorV1(window);
      break;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Log-off or system shutdown: the panel ends as on SIGTERM, here,
      // as the system may end the process once this message is answered.
      // It arrives in the message loop, in a box's modal loop or while a
      // handler sleeps or repaints, all of them safe points.
      if (wParam != FALSE) {
        NoteShutdownSignal(SIGTERM);
        ShutdownIfRequested();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterFormClass() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = FormProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's own icon (the title bar, the taskbar, Alt+Tab), the one
  // its file carries; a program without one has the system's.
  windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kProgramIconId));
  if (windowClass.hIcon == nullptr) {
    windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  }
  windowClass.lpszClassName = kFormClass;
  registered = RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return registered;
}

// The measured size of a text in a font: the widest of its '\n'-separated
// lines, and one line height per line.
void MeasureWithFont(HFONT font, const std::string& text, int& width, int& height) {
  // A memory DC of the screen's kind measures as the screen does, without
  // the display driver (a screen DC costs a round trip to it, per label).
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    width = 0;
    height = 0;
    return;
  }
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const std::wstring wide = Wide(text);
  width = 0;
  int lines = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = wide.find(L'\n', start);
    const size_t length = (end == std::wstring::npos ? wide.size() : end) - start;
    RECT area{0, 0, 0, 0};
    if (length > 0) {
      DrawTextW(dc, wide.c_str() + start, static_cast<int>(length), &area,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
    }
    width = std::max(width, static_cast<int>(area.right - area.left));
    ++lines;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  height = lines * metrics.tmHeight;
  SelectObject(dc, old);
  DeleteDC(dc);
}

// Buttons take the focus in tab order: the dialog manager follows the
// windows' order among their siblings.
void OrderButtons(TForm& form) {
  std::vector<TButton*> buttons;
  for (TControl* control : form.Controls()) {
    if (auto* button = dynamic_cast<TButton*>(control)) {
      if (button->Peer != nullptr) buttons.push_back(button);
    }
  }
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](TButton* a, TButton* b) { return a->TabOrder < b->TabOrder; });
  std::vector<HWND> order;
  for (TButton* button : buttons) order.push_back(static_cast<HWND>(button->Peer));
  // A new window comes in on top and nothing else changes the order, so
  // the same buttons in the same order are still where they were put.
  FormPeer* peer = PeerOf(form);
  if (peer != nullptr && peer->buttonOrder == order) return;
  for (HWND button : order) {
    SetWindowPos(button, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (peer != nullptr) peer->buttonOrder = std::move(order);
}

// A control's new text, stored by the default window procedure: a STATIC
// or BUTTON paints itself at once on WM_SETTEXT, and the window is painted
// only when the panel repaints it. An unchanged text is left alone.
void SetTextWithoutPainting(HWND window, const std::string& cp1252) {
  const std::wstring text = Wide(cp1252);
  const int length = GetWindowTextLengthW(window);
  if (length == static_cast<int>(text.size())) {
    std::wstring shown(text.size() + 1, L'\0');
    GetWindowTextW(window, shown.data(), static_cast<int>(shown.size()));
    if (shown.compare(0, text.size(), text) == 0) return;
  }
  DefWindowProcW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SyncControl(TControl& control) {
  TForm* form = control.Parent();
  if (form == nullptr || PeerOf(*form) == nullptr) return;
  HWND parent = PeerOf(*form)->window;
  auto* window = static_cast<HWND>(control.Peer);
  const UINT dpi = PeerOf(*form)->dpi;
  int width = Scaled(control.Width(), dpi);
  int height = Scaled(control.Height(), dpi);
  const bool isLabel = dynamic_cast<TLabel*>(&control) != nullptr;
  if (window == nullptr) {
    const int id = kFirstControlId + static_cast<int>(std::find(form->Controls().begin(),
                                                                form->Controls().end(), &control) -
                                                      form->Controls().begin());
    const DWORD style = isLabel ? WS_CHILD | SS_LEFTNOWORDWRAP | SS_NOPREFIX
                                : WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
    window = CreateWindowExW(0, isLabel ? L"STATIC" : L"BUTTON", Wide(control.Caption()).c_str(),
                             style, Scaled(control.Left(), dpi), Scaled(control.Top(), dpi),
                             std::max(width, 1), std::max(height, 1), parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
    control.Peer = window;
  } else {
    SetTextWithoutPainting(window, control.Caption());
  }
  HFONT font = FontFor(control.Font(), dpi);
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (isLabel) {
    // Never smaller than its text, so nothing of it is clipped: the
    // control draws a line a pixel or two wider than its measured extent
    // (a final '.' was lost otherwise).
    constexpr int kDrawingSlack = 2;
    int textWidth = 0, textHeight = 0;
    MeasureWithFont(font, control.Caption(), textWidth, textHeight);
    width = std::max(width, textWidth + kDrawingSlack);
    height = std::max(height, textHeight);
  }
  // Moved, sized, shown and hidden without painting anything and without
  // copying the old pixels: the caller invalidates, the next repaint paints.
  // Bounds that stay as they are are not set again (each change of a
  // control, while the form is built, syncs it whole).
  constexpr UINT kQuiet = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOCOPYBITS;
  const int left = Scaled(control.Left(), dpi);
  const int top = Scaled(control.Top(), dpi);
  RECT bounds{0, 0, 0, 0};
  GetWindowRect(window, &bounds);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&bounds), 2);
  if (bounds.left != left || bounds.top != top || bounds.right - bounds.left != width ||
      bounds.bottom - bounds.top != height) {
    SetWindowPos(window, nullptr, left, top, width, height, kQuiet);
  }
  const bool shown = (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown != control.Visible()) {
    SetWindowPos(
        window, nullptr, 0, 0, 0, 0,
        kQuiet | SWP_NOMOVE | SWP_NOSIZE | (control.Visible() ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }
}

void SyncForm(TForm& form) {
  HWND window = PeerOf(form)->window;
  SetWindowTextW(window, Wide(form.Caption()).c_str());
  SetClientSize(window, ClientSize(form, PeerOf(form)->dpi), PeerOf(form)->dpi, nullptr);
  OrderButtons(form);
}

// The timer that ends a sleep, made once; null where the system has no
// high-resolution timer (before Windows 10 1803).
HANDLE SleepTimer() {
  static HANDLE timer = CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_MODIFY_STATE | SYNCHRONIZE);
  return timer;
}

void ScaleFormTo(TForm& form, UINT dpi, const RECT* suggested) {
  FormPeer* peer = PeerOf(form);
  peer->dpi = dpi;
  for (TControl* control : form.Controls()) SyncControl(*control);
  POINT at{};
  if (suggested != nullptr) at = POINT{suggested->left, suggested->top};
  SetClientSize(peer->window, ClientSize(form, dpi), dpi, suggested != nullptr ? &at : nullptr);
  RedrawWindow(peer->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

VOID CALLBACK CheckShutdownInBox(HWND, UINT, UINT_PTR, DWORD) {
  ShutdownIfRequested();
}

// The system box that is open (one at a time: it is modal), its own window
// procedure, and the hook that finds the box's window as it is created.
HWND openBox = nullptr;
WNDPROC openBoxProc = nullptr;
HHOOK boxCreationHook = nullptr;
// While the box's default procedure turns its own SC_CLOSE (its X, Alt+F4)
// into WM_CLOSE: the operator's answer, Cancel or OK.
bool boxOwnClose = false;

// The box's window procedure in front of the system's. The system box takes
// any WM_CLOSE as its Cancel (or OK); one that is not its own SC_CLOSE is a
// close request from another program (taskkill posts one to every window
// of the process). It is no answer: the panel ends there as on SIGTERM, the
// box closed unanswered (shutdown.h), and the box never returns.
LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
    const bool outer = boxOwnClose;
    boxOwnClose = true;
    const LRESULT result = CallWindowProcW(openBoxProc, box, message, wParam, lParam);
    boxOwnClose = outer;
    return result;
  }
  if (message == WM_CLOSE && !boxOwnClose) {
    NoteShutdownSignal(SIGTERM);
    ShutdownIfRequested();
    return 0;  // a request while the shutdown already runs: the box stays
  }
  const WNDPROC own = openBoxProc;
  if (message == WM_NCDESTROY && box == openBox) {
    SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
    openBox = nullptr;
    openBoxProc = nullptr;
  }
  return CallWindowProcW(own, box, message, wParam, lParam);
}

bool IsDialogWindow(HWND window) {
  wchar_t name[16] = {};
  return GetClassNameW(window, name, static_cast<int>(std::size(name))) > 0 &&
         lstrcmpW(name, L"#32770") == 0;
}

LRESULT CALLBACK WatchBoxCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && openBox == nullptr) {
    auto* window = reinterpret_cast<HWND>(wParam);
    if (IsDialogWindow(window)) {
      openBox = window;
      openBoxProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BoxProc)));
    }
  }
  return CallNextHookEx(boxCreationHook, code, wParam, lParam);
}

// A box that is not shown: its text goes to stderr so that it is not lost.
void WriteBoxToStderr(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption[0] != '\0' ? caption : "trovik", text);
}

}  // namespace

Win32Desktop& TheWin32Desktop() {
  static Win32Desktop desktop;
  return desktop;
}

void UseNativeDesktop() {
  // A library call can keep the GUI thread for a long time, and the window
  // cannot answer then. Windows would put a "Not Responding" ghost over it
  // after 5 s, which the operator can close (ending the panel where it
  // stands); the window stays as it is instead, and Windows still reports
  // it as not responding to whoever asks (IsHungAppWindow, a task manager).
  DisableProcessWindowsGhosting();
  SetDesktop(&TheWin32Desktop());
}

bool StandardErrorIsSeen() {
  const HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  if (own != nullptr && own != INVALID_HANDLE_VALUE) return true;
  // No standard error: a console the text reached (the one the panel was
  // started from, which cli/ attaches to).
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  CloseHandle(console);
  return true;
}

void Win32Desktop::Start() {
  if (!RegisterFormClass()) throw Exception("cannot register the window class");
}

int Win32Desktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  if (ShuttingDown()) {
    WriteBoxToStderr(text, caption);
    return 0;
  }
  HWND ownerWindow = nullptr;
  if (owner != nullptr) {
    TForm* form = TForm::FromHandle(owner);
    if (PeerOf(*form) != nullptr) ownerWindow = PeerOf(*form)->window;
  }
  const UINT_PTR timer = SetTimer(nullptr, 0, kBoxShutdownCheckMs, CheckShutdownInBox);
  boxCreationHook = SetWindowsHookExW(WH_CBT, WatchBoxCreation, nullptr, GetCurrentThreadId());
  ++boxesOpen;
  const int answer =
      win32::SystemMessageBox(ownerWindow, Wide(text).c_str(), Wide(caption).c_str(), style);
  --boxesOpen;
  if (boxCreationHook != nullptr) UnhookWindowsHookEx(boxCreationHook);
  boxCreationHook = nullptr;
  // The box's window is gone (its WM_NCDESTROY let go of it); should it not
  // be, its own procedure goes back to it.
  if (openBox != nullptr && IsWindow(openBox)) {
    SetWindowLongPtrW(openBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(openBoxProc));
  }
  openBox = nullptr;
  openBoxProc = nullptr;
  if (timer != 0) KillTimer(nullptr, timer);
  // The box's modal loop painted the window as it stands; what the box
  // covered is painted now, and the copy follows the screen, so that the
  // system's later paints show this rather than the last Repaint's.
  if (ownerWindow != nullptr) {
    if (TForm* form = TForm::FromHandle(owner); form != nullptr && PeerOf(*form) != nullptr) {
      RedrawWindow(ownerWindow, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      KeepWhatIsShown(*PeerOf(*form));
    }
  }
  return answer;
}

void Win32Desktop::Beep(UINT type) {
  win32::SystemBeep(type);
}

void Win32Desktop::Sleep(DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  ShutdownIfRequested();
  AnswerSentMessagesAndDropInput();
  ShutdownIfRequested();
  // The end of the sleep: a high-resolution timer where the system has one;
  // otherwise the waits' own time-outs, at a timer resolution of 1 ms for
  // as long as the sleep lasts (the default tick of 15.6 ms would make
  // every short sleep three times as long).
  HANDLE timer = SleepTimer();
  if (timer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -10000LL * milliseconds;  // relative, in 100 ns
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) timer = nullptr;
  }
  const bool finerTicks =
      timer == nullptr && TimePeriod().begin != nullptr && TimePeriod().begin(1) == TIMERR_NOERROR;
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    DWORD timeout = kPostedCheckMs;
    if (timer == nullptr) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      timeout = std::min(static_cast<DWORD>(left), kPostedCheckMs);
    }
    HANDLE handles[2];
    DWORD count = 0;
    auto* wake = static_cast<HANDLE>(ShutdownWakeEvent());
    if (wake != nullptr) handles[count++] = wake;
    if (timer != nullptr) handles[count++] = timer;
    // A sent message or input wakes the wait, and a posted close request is
    // looked for every so often; then the sleep goes on for the rest of its
    // time.
    const DWORD woken = MsgWaitForMultipleObjectsEx(
        count, handles, timeout, QS_SENDMESSAGE | QS_INPUT | TouchAndPenWakeBits(), 0);
    if (woken == WAIT_OBJECT_0 + count || woken == WAIT_TIMEOUT) {
      AnswerSentMessagesAndDropInput();
    } else if (wake != nullptr && woken == WAIT_OBJECT_0) {
      // Woken early by a request: the safe point below acts on it.
      DrainShutdownWake();
    } else if (woken == WAIT_FAILED) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left > 0) win32::SystemSleep(static_cast<DWORD>(left));
      break;
    } else {
      break;  // the timer
    }
    ShutdownIfRequested();
  }
  if (finerTicks) TimePeriod().end(1);
  AnswerSentMessagesAndDropInput();
  ShutdownIfRequested();
}

void Win32Desktop::MeasureText(const TFont& font, const std::string& text, int& width,
                               int& height) {
  MeasureWithFont(FontFor(font, kDesignDpi), text, width, height);
}

HWND Win32Desktop::WindowOf(TForm& form) {
  if (PeerOf(form) != nullptr) return PeerOf(form)->window;
  if (!RegisterFormClass()) return nullptr;
  HWND window =
      CreateWindowExW(0, kFormClass, Wide(form.Caption()).c_str(), kFormStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
  auto* peer = new FormPeer;
  peer->window = window;
  peer->dpi = WindowDpi(window);
  form.Peer = peer;
  for (TControl* control : form.Controls()) SyncControl(*control);
  SyncForm(form);
  return window;
}

HWND Win32Desktop::ControlWindow(const TControl& control) {
  return static_cast<HWND>(control.Peer);
}

void Win32Desktop::ControlChanged(TControl& control) {
  TForm* form = control.Parent();
  if (form == nullptr) return;
  HWND window = WindowOf(*form);
  if (window == nullptr) return;
  const bool added = control.Peer == nullptr;
  SyncControl(control);
  if (added) OrderButtons(*form);
  // The whole window and its controls: a label that shrank leaves its old
  // area to repaint, one that grew its new one. A window not shown yet (the
  // form being built) is painted whole when it is shown.
  if (IsWindowVisible(window)) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

void Win32Desktop::Repaint(TForm& form) {
  AnswerSentMessagesAndDropInput();
  if (PeerOf(form) == nullptr) return;
  RedrawWindow(PeerOf(form)->window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  KeepWhatIsShown(*PeerOf(form));
}

void Win32Desktop::RunMessageLoop(TForm& mainForm) {
  Start();
  ShutdownIfRequested();
  HWND window = WindowOf(mainForm);
  if (window == nullptr) throw Exception("cannot create the window");
  FormPeer* peer = PeerOf(mainForm);
  if (mainForm.Position == TPosition::poScreenCenter) {
    RECT outer, work;
    GetWindowRect(window, &outer);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    SetWindowPos(window, nullptr, work.left + std::max(0L, (work.right - work.left - width) / 2),
                 work.top + std::max(0L, (work.bottom - work.top - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  if (HWND first = FirstTabStop(window)) SetFocus(first);
  while (!peer->closed) {
    auto* wake = static_cast<HANDLE>(ShutdownWakeEvent());
    MsgWaitForMultipleObjectsEx(wake != nullptr ? 1 : 0, wake != nullptr ? &wake : nullptr,
                                INFINITE, QS_ALLINPUT | TouchAndPenWakeBits(), MWMO_INPUTAVAILABLE);
    MSG message;
    while (!peer->closed && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        peer->closed = true;
        break;
      }
      if (!IsDialogMessageA(window, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
    ShutdownIfRequested();
  }
}

void Win32Desktop::FormDestroyed(TForm& form) {
  FormPeer* peer = PeerOf(form);
  if (peer == nullptr) return;
  for (TControl* control : form.Controls()) control->Peer = nullptr;
  form.Peer = nullptr;
  SetWindowLongPtrA(peer->window, GWLP_USERDATA, 0);
  DestroyWindow(peer->window);  // destroys the controls' windows with it
  if (peer->shown != nullptr) DeleteObject(peer->shown);
  delete peer;
}

void Win32Desktop::EndProcess(int exitCode) {
  std::exit(exitCode);
}
