#include "platform/win32_desktop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "platform/shutdown.h"
#include "win32_system.h"

namespace {

const char kFormClass[] = "TrovikForm";
// Control identifiers start above the dialog manager's IDOK and IDCANCEL.
constexpr int kFirstControlId = 100;
// How often the modal loop of a system box looks for a shutdown request.
constexpr UINT kBoxShutdownCheckMs = 100;

constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// What a form's window keeps beside the form.
struct FormPeer {
  HWND window = nullptr;
  bool closed = false;
  HWND lastFocus = nullptr;
};

COLORREF ToColorRef(TColor color) {
  return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

// Fonts and brushes live as long as the process: a panel uses a handful.
HFONT FontFor(const TFont& font) {
  static std::map<std::pair<std::string, int>, HFONT> fonts;
  auto key = std::make_pair(font.Name, font.Height);
  auto it = fonts.find(key);
  if (it != fonts.end()) return it->second;
  HFONT handle = CreateFontA(-font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
  if (handle == nullptr) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  fonts.emplace(key, handle);
  return handle;
}

HBRUSH BrushFor(TColor color) {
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

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TForm* form = FormOfWindow(window);
  switch (message) {
    case WM_COMMAND: {
      auto child = reinterpret_cast<HWND>(lParam);
      if (child != nullptr && HIWORD(wParam) == BN_CLICKED) {
        if (auto* button = dynamic_cast<TButton*>(ControlOfWindow(child))) button->Click();
        return 0;
      }
      // Enter without a default button: the focused button is pressed.
      // Escape (IDCANCEL) does nothing, as the window has no cancel button.
      if (child == nullptr && LOWORD(wParam) == IDOK) {
        if (TButton* button = FocusedButton(window)) button->Click();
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
    case WM_CLOSE:
      // Closing hides the window and ends the message loop; the
      // application then destroys the form.
      if (form != nullptr && PeerOf(*form) != nullptr) PeerOf(*form)->closed = true;
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Log-off or system shutdown: the panel ends as on SIGTERM.
      if (wParam != FALSE) {
        NoteShutdownSignal(SIGTERM);
        ShutdownIfRequested();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterFormClass() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSA windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = FormProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  windowClass.lpszClassName = kFormClass;
  registered = RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return registered;
}

// The measured size of a text in a font: the widest of its '\n'-separated
// lines, and one line height per line.
void MeasureWithFont(HFONT font, const std::string& text, int& width, int& height) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  width = 0;
  int lines = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const size_t length = (end == std::string::npos ? text.size() : end) - start;
    RECT area{0, 0, 0, 0};
    if (length > 0) {
      DrawTextA(dc, text.c_str() + start, static_cast<int>(length), &area,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
    }
    width = std::max(width, static_cast<int>(area.right - area.left));
    ++lines;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  height = lines * metrics.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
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
  for (TButton* button : buttons) {
    SetWindowPos(static_cast<HWND>(button->Peer), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void SyncControl(TControl& control) {
  TForm* form = control.Parent();
  if (form == nullptr || PeerOf(*form) == nullptr) return;
  HWND parent = PeerOf(*form)->window;
  auto* window = static_cast<HWND>(control.Peer);
  int width = control.Width();
  int height = control.Height();
  const bool isLabel = dynamic_cast<TLabel*>(&control) != nullptr;
  if (window == nullptr) {
    const int id = kFirstControlId + static_cast<int>(std::find(form->Controls().begin(),
                                                                form->Controls().end(), &control) -
                                                      form->Controls().begin());
    const DWORD style = isLabel ? WS_CHILD | SS_LEFTNOWORDWRAP | SS_NOPREFIX
                                : WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
    window = CreateWindowExA(0, isLabel ? "STATIC" : "BUTTON", control.Caption().c_str(), style,
                             control.Left(), control.Top(), std::max(width, 1), std::max(height, 1),
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
    control.Peer = window;
  } else {
    SetWindowTextA(window, control.Caption().c_str());
  }
  HFONT font = FontFor(control.Font());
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
  MoveWindow(window, control.Left(), control.Top(), width, height, TRUE);
  ShowWindow(window, control.Visible() ? SW_SHOWNA : SW_HIDE);
}

void SyncForm(TForm& form) {
  HWND window = PeerOf(form)->window;
  SetWindowTextA(window, form.Caption().c_str());
  RECT outer{0, 0, std::max(form.ClientWidth, 1), std::max(form.ClientHeight, 1)};
  AdjustWindowRectEx(&outer, kFormStyle, FALSE, 0);
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  OrderButtons(form);
}

VOID CALLBACK CheckShutdownInBox(HWND, UINT, UINT_PTR, DWORD) {
  ShutdownIfRequested();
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
  SetDesktop(&TheWin32Desktop());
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
  const int answer = win32::SystemMessageBox(ownerWindow, text, caption, style);
  if (timer != 0) KillTimer(nullptr, timer);
  return answer;
}

void Win32Desktop::Beep(UINT type) {
  win32::SystemBeep(type);
}

void Win32Desktop::Sleep(DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  ShutdownIfRequested();
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    auto* wake = static_cast<HANDLE>(ShutdownWakeEvent());
    if (wake != nullptr) {
      // Woken early by a request: the safe point below acts on it.
      if (WaitForSingleObject(wake, static_cast<DWORD>(left)) == WAIT_OBJECT_0) DrainShutdownWake();
    } else {
      win32::SystemSleep(static_cast<DWORD>(left));
    }
    ShutdownIfRequested();
  }
}

void Win32Desktop::MeasureText(const TFont& font, const std::string& text, int& width,
                               int& height) {
  MeasureWithFont(FontFor(font), text, width, height);
}

HWND Win32Desktop::WindowOf(TForm& form) {
  if (PeerOf(form) != nullptr) return PeerOf(form)->window;
  if (!RegisterFormClass()) return nullptr;
  HWND window =
      CreateWindowExA(0, kFormClass, form.Caption().c_str(), kFormStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
  auto* peer = new FormPeer;
  peer->window = window;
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
  // area to repaint, one that grew its new one.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void Win32Desktop::Repaint(TForm& form) {
  if (PeerOf(form) == nullptr) return;
  RedrawWindow(PeerOf(form)->window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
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
                                INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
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
  delete peer;
}

void Win32Desktop::EndProcess(int exitCode) {
  std::exit(exitCode);
}
