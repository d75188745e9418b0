// The Win32 desktop with real windows (under Wine in the tests): window and
// control geometry, frame, class, styles and font, their scaling to the
// window's resolution, label fit and colours, texts under any code page, tab
// order, a repaint that paints before it returns and changes that paint
// nothing before it, the dialog keys of the message loop, a window that
// answers and reads no input while a handler runs, and the end on a
// shutdown request in the loop, in a sleep, with a box open and on a close
// request or a log-off during a handler.
//
// Two settings of the machine are given to some runs from outside
// (tests/platform/CMakeLists.txt): TROVIK_EXPECT_DPI, the resolution the
// prefix was set to (LogPixels), and TROVIK_EXPECT_CODE_PAGE, the ANSI code
// page the locale (LANG) gives; the tests check that they run under it.
#include "platform/win32_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/shutdown.h"
#include "platform/vcl.h"

namespace {

using namespace std::chrono_literals;

// A form in the panel's manner: controls made in its constructor, the
// second button first so that the tab order is not the creation order.
class ProbeForm : public TForm {
 public:
  explicit ProbeForm(TObject* owner) : TForm(owner) {
    SetCaption("Probe \xE9");
    Width = 570;
    Height = 235;
    ClientWidth = 562;
    ClientHeight = 208;
    Font.Name = "MS Sans Serif";
    Font.Height = 11;
    Second = MakeButton("Second", 328, 16, 1);
    First = MakeButton("First", 8, 16, 0);
    Go = MakeButton("&Go", 8, 160, 2);
    Plain = new TLabel(this);
    Plain->SetCaption("Ei not enabled. & more");
    Plain->SetBounds(16, 45, 71, 13);
    Running = new TLabel(this);
    Running->SetColor(clYellow);
    TFont red = Font;
    red.Color = clRed;
    Running->SetFont(red);
    Running->SetCaption("Rodando...");
    Running->SetBounds(336, 136, 53, 13);
  }

  TButton* MakeButton(const char* caption, int left, int top, int tabOrder) {
    auto* button = new TButton(this);
    button->SetCaption(caption);
    button->SetBounds(left, top, 153, 25);
    button->TabOrder = tabOrder;
    button->OnClick = [this, caption](TObject*) {
      clicks += caption;
      clicks += ';';
    };
    return button;
  }

  TButton* First;
  TButton* Second;
  TButton* Go;
  TLabel* Plain;
  TLabel* Running;
  std::string clicks;
};

// Whether the tests run under Wine, which cannot show some of Windows'
// behaviour.
bool UnderWine() {
#pragma push_macro("GetProcAddress")
#undef GetProcAddress
  return ::GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#pragma pop_macro("GetProcAddress")
}

HWND Of(const TControl& control) {
  return Win32Desktop::ControlWindow(control);
}

// A control's rectangle in its form's client coordinates.
RECT InParent(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A setting given from outside, or 0.
UINT ExpectedSetting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? static_cast<UINT>(std::atoi(value)) : 0;
}

// The system's own functions of Windows 10, which the headers for Windows 7
// do not declare: the test compares the desktop's sizes with theirs.
template <class Function>
Function User32(const char* name) {
#pragma push_macro("GetProcAddress")
#undef GetProcAddress
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(::GetProcAddress(GetModuleHandleA("user32.dll"), name)));
#pragma pop_macro("GetProcAddress")
}

UINT DpiOf(HWND window) {
  const auto getDpiForWindow = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  return getDpiForWindow != nullptr ? getDpiForWindow(window) : 96;
}

// The frame of the form's window at a resolution, as the system gives it.
SIZE FrameAt(HWND window, UINT dpi) {
  const auto adjust =
      User32<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, 0, 0};
  const DWORD style = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE));
  EXPECT_NE(adjust, nullptr);
  if (adjust != nullptr) adjust(&frame, style & ~WS_VISIBLE, FALSE, exStyle, dpi);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The form's client area as it stands on the screen: the window's pixels
// read back, without asking the window to paint.
std::vector<DWORD> ClientPixels(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  const int width = client.right, height = client.bottom;
  std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
  HDC screen = GetDC(window);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(copy, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  GetDIBits(copy, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(window, screen);
  return pixels;
}

// What a button's click sends its form (the button's own BN_CLICKED).
void ClickOf(HWND window, const TControl& button) {
  SendMessageA(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Of(button)), BN_CLICKED),
               reinterpret_cast<LPARAM>(Of(button)));
}

class Win32DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    SetDesktop(&TheWin32Desktop());
    TheWin32Desktop().Start();
    form = new ProbeForm(nullptr);
    window = TheWin32Desktop().WindowOf(*form);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    delete form;
    SetDesktop(nullptr);
  }
  ProbeForm* form = nullptr;
  HWND window = nullptr;
};

// At 96 dpi the window has the form's outer size exactly, in the form's
// default frame (sizeable, with minimise and maximise boxes); the client
// area is what the frame leaves, and the controls sit in it as laid out.
TEST_F(Win32DesktopTest, TheWindowHasTheFormsOuterSizeFrameAndItsControlsTheirBounds) {
  ASSERT_EQ(DpiOf(window), 96u) << "this test is about the form at its own resolution";
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right - outer.left, 570);
  EXPECT_EQ(outer.bottom - outer.top, 235);
  const LONG frameStyle = GetWindowLongA(window, GWL_STYLE);
  EXPECT_NE(frameStyle & WS_THICKFRAME, 0) << "a sizeable frame";
  EXPECT_NE(frameStyle & WS_MINIMIZEBOX, 0);
  EXPECT_NE(frameStyle & WS_MAXIMIZEBOX, 0);
  RECT client;
  GetClientRect(window, &client);
  const SIZE frame = FrameAt(window, 96);
  EXPECT_EQ(client.right - client.left, 570 - frame.cx);
  EXPECT_EQ(client.bottom - client.top, 235 - frame.cy);
  wchar_t caption[32] = {};
  GetWindowTextW(window, caption, 32);
  EXPECT_STREQ(caption, L"Probe \u00E9");

  const RECT first = InParent(Of(*form->First));
  EXPECT_EQ(first.left, 8);
  EXPECT_EQ(first.top, 16);
  EXPECT_EQ(first.right - first.left, 153);
  EXPECT_EQ(first.bottom - first.top, 25);
  EXPECT_EQ(ClassOf(Of(*form->First)), "Button");
  EXPECT_NE(GetWindowLongA(Of(*form->First), GWL_STYLE) & WS_TABSTOP, 0);

  HWND label = Of(*form->Plain);
  EXPECT_EQ(ClassOf(label), "Static");
  const LONG style = GetWindowLongA(label, GWL_STYLE);
  EXPECT_NE(style & SS_NOPREFIX, 0) << "'&' shows as it stands";
  EXPECT_EQ(style & SS_TYPEMASK, SS_LEFTNOWORDWRAP);
  EXPECT_EQ(InParent(label).left, 16);
  EXPECT_EQ(InParent(label).top, 45);
}

TEST_F(Win32DesktopTest, ControlsUseTheFormsFont) {
  auto font = reinterpret_cast<HFONT>(SendMessageA(Of(*form->Plain), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTA info{};
  ASSERT_GT(GetObjectA(font, sizeof info, &info), 0);
  EXPECT_STREQ(info.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(info.lfHeight, -11);
  EXPECT_EQ(SendMessageA(Of(*form->First), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
}

TEST_F(Win32DesktopTest, ALabelGrowsToFitEveryLineOfANewCaption) {
  form->Plain->SetCaption("Robot built.\n Name: Braco 6AN\n Servos: 6\n AuxOutputs: 2");
  const RECT r = InParent(Of(*form->Plain));
  int width = 0, height = 0;
  TheWin32Desktop().MeasureText(form->Plain->Font(), "Robot built.", width, height);
  EXPECT_GE(r.bottom - r.top, 4 * height);
  TheWin32Desktop().MeasureText(form->Plain->Font(), " Name: Braco 6AN", width, height);
  EXPECT_GE(r.right - r.left, width);
  EXPECT_EQ(form->Plain->Height(), 4 * height) << "the control's own size follows its text";
}

TEST_F(Win32DesktopTest, TheRunningIndicatorIsRedOnYellow) {
  HDC dc = CreateCompatibleDC(nullptr);
  auto brush =
      reinterpret_cast<HBRUSH>(SendMessageA(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                            reinterpret_cast<LPARAM>(Of(*form->Running))));
  ASSERT_NE(brush, nullptr);
  LOGBRUSH info{};
  ASSERT_GT(GetObjectA(brush, sizeof info, &info), 0);
  EXPECT_EQ(info.lbColor, RGB(255, 255, 0));
  EXPECT_EQ(GetTextColor(dc), RGB(255, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 0));

  // The other labels and the form are in the system's colours (the
  // button face and the window text), the ones every other program shows.
  auto plain =
      reinterpret_cast<HBRUSH>(SendMessageA(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                            reinterpret_cast<LPARAM>(Of(*form->Plain))));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(plain, GetSysColorBrush(COLOR_BTNFACE));
  auto face =
      reinterpret_cast<HBRUSH>(SendMessageA(window, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc),
                                            reinterpret_cast<LPARAM>(Of(*form->First))));
  EXPECT_EQ(face, GetSysColorBrush(COLOR_BTNFACE));
  DeleteDC(dc);
}

// Every length of the form is laid out at 96 dpi; at the window's
// resolution the client area, every control's bounds and the font are
// scaled by DPI/96 (to the pixel, give or take one for the rounding), as
// when the window starts on a monitor of that resolution and when it is
// told the resolution changed (moved to another monitor).
void ExpectScaledTo(ProbeForm& form, HWND window, UINT dpi) {
  SCOPED_TRACE(std::to_string(dpi) + " dpi");
  const auto scaled = [dpi](int value) { return MulDiv(value, static_cast<int>(dpi), 96); };
  const SIZE frame96 = FrameAt(window, 96);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_NEAR(client.right - client.left, scaled(570 - frame96.cx), 1);
  EXPECT_NEAR(client.bottom - client.top, scaled(235 - frame96.cy), 1);

  for (TControl* control : form.Controls()) {
    SCOPED_TRACE(control->Caption());
    const RECT r = InParent(Of(*control));
    EXPECT_NEAR(r.left, scaled(control->Left()), 1);
    EXPECT_NEAR(r.top, scaled(control->Top()), 1);
    if (dynamic_cast<TButton*>(control) != nullptr) {
      EXPECT_NEAR(r.right - r.left, scaled(control->Width()), 1);
      EXPECT_NEAR(r.bottom - r.top, scaled(control->Height()), 1);
    } else {
      // A label is never smaller than its scaled bounds, and fits its text
      // in the scaled font.
      EXPECT_GE(r.right - r.left, scaled(control->Width()) - 1);
      EXPECT_GE(r.bottom - r.top, scaled(control->Height()) - 1);
    }
    auto font = reinterpret_cast<HFONT>(SendMessageA(Of(*control), WM_GETFONT, 0, 0));
    LOGFONTA info{};
    ASSERT_GT(GetObjectA(font, sizeof info, &info), 0);
    EXPECT_EQ(info.lfHeight, -scaled(11));
  }
}

TEST_F(Win32DesktopTest, TheWindowControlsAndFontAreScaledToTheWindowsResolution) {
  const UINT dpi = DpiOf(window);
  if (const UINT expected = ExpectedSetting("TROVIK_EXPECT_DPI"); expected != 0) {
    ASSERT_EQ(dpi, expected) << "the prefix's LogPixels did not reach the window";
  }
  ExpectScaledTo(*form, window, dpi);
  // A label's new caption is laid out at the window's resolution too.
  form->Plain->SetCaption("Robot built.\n Name: Braco 6AN");
  ExpectScaledTo(*form, window, dpi);
}

TEST_F(Win32DesktopTest, AChangeOfResolutionScalesTheWindowControlsAndFont) {
  const UINT before = DpiOf(window);
  const UINT after = before == 144 ? 96 : 144;
  RECT suggested;
  GetWindowRect(window, &suggested);
  OffsetRect(&suggested, 10, 20);
  SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(after, after),
               reinterpret_cast<LPARAM>(&suggested));
  // The suggested position is taken; the size is the form's at that
  // resolution.
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, suggested.left);
  EXPECT_EQ(outer.top, suggested.top);
  ExpectScaledTo(*form, window, after);
  SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(before, before),
               reinterpret_cast<LPARAM>(&suggested));
  ExpectScaledTo(*form, window, before);
}

// The texts are Windows-1252 bytes: the window, every control and every box
// shows them as such whatever the ANSI code page, as another program reads
// them (GetWindowTextW). Under code page 1250 or 1251 the A functions would
// show other letters for the accented ones.
TEST_F(Win32DesktopTest, TextsReadTheSameUnderAnyCodePage) {
  if (const UINT expected = ExpectedSetting("TROVIK_EXPECT_CODE_PAGE"); expected != 0) {
    ASSERT_EQ(GetACP(), expected) << "the locale did not give the code page; "
                                     "scripts/install-deps.sh generates the test locales";
  }
  form->First->SetCaption("Carregar Configura\xE7\xE3o");
  form->Plain->SetCaption("Executando opera\xE7\xE3o \"descanso\". \x80 \x93ok\x94");
  const auto textOf = [](HWND control) {
    wchar_t text[128] = {};
    GetWindowTextW(control, text, 128);
    return std::wstring(text);
  };
  EXPECT_EQ(textOf(window), L"Probe \u00E9");
  EXPECT_EQ(textOf(Of(*form->First)), L"Carregar Configura\u00E7\u00E3o");
  EXPECT_EQ(textOf(Of(*form->Plain)),
            L"Executando opera\u00E7\u00E3o \"descanso\". \u20AC \u201Cok\u201D");
  EXPECT_EQ(textOf(Of(*form->Running)), L"Rodando...");

  // A box, read and answered from another thread as another program would.
  std::wstring boxText;
  std::wstring boxCaption;
  std::thread reader([&] {
    for (int tries = 0; tries < 100; ++tries) {
      std::this_thread::sleep_for(50ms);
      HWND box = FindWindowW(L"#32770", L"Kelvo Error \u00C7");
      if (box == nullptr) continue;
      boxCaption = textOf(box);
      boxText = textOf(GetDlgItem(box, 0xFFFF));  // the box's text control
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return;
    }
  });
  TheWin32Desktop().MessageBox(form->Handle(), "Executando opera\xE7\xE3o \"descanso\".",
                               "Kelvo Error \xC7", MB_OK | MB_ICONERROR);
  reader.join();
  EXPECT_EQ(boxCaption, L"Kelvo Error \u00C7");
  EXPECT_EQ(boxText, L"Executando opera\u00E7\u00E3o \"descanso\".");
}

TEST_F(Win32DesktopTest, TabGoesByTabOrderNotByCreation) {
  HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
  EXPECT_EQ(first, Of(*form->First));
  HWND second = GetNextDlgTabItem(window, first, FALSE);
  EXPECT_EQ(second, Of(*form->Second));
  EXPECT_EQ(GetNextDlgTabItem(window, second, FALSE), Of(*form->Go));
}

TEST_F(Win32DesktopTest, RepaintLeavesNothingToPaint) {
  ShowWindow(window, SW_SHOW);
  form->Plain->SetCaption("Switch 0 read.\n Value = 4");
  RECT dirty;
  ASSERT_TRUE(GetUpdateRect(window, &dirty, FALSE)) << "a caption change invalidates";
  form->Repaint();
  EXPECT_FALSE(GetUpdateRect(window, &dirty, FALSE));
  EXPECT_FALSE(GetUpdateRect(Of(*form->Plain), &dirty, FALSE));
}

// Texts and visibility change without painting: the screen shows the last
// repaint until the next one, which shows the change (the running
// indicator is not seen between its hiding and its showing, a label's old
// text stays until the repaint). A sleep between them reads the window's
// messages and still paints nothing.
TEST_F(Win32DesktopTest, NothingReachesTheScreenBetweenTwoRepaints) {
  struct Step {
    const char* what;
    void (*change)(ProbeForm&);
  };
  const Step steps[] = {
      {"a label's new text", [](ProbeForm& f) { f.Plain->SetCaption("Executando leva_palet1"); }},
      {"a text that grows to two lines",
       [](ProbeForm& f) { f.Plain->SetCaption("Switch 0 read.\n Value = 127"); }},
      {"the indicator hidden", [](ProbeForm& f) { f.Running->SetVisible(false); }},
      {"the indicator shown", [](ProbeForm& f) { f.Running->SetVisible(true); }},
      {"a shorter text", [](ProbeForm& f) { f.Plain->SetCaption("Macro done."); }},
  };
  ShowWindow(window, SW_SHOW);
  form->Repaint();
  std::vector<DWORD> shown = ClientPixels(window);
  for (const Step& step : steps) {
    step.change(*form);
    TheWin32Desktop().Sleep(20);
    EXPECT_TRUE(ClientPixels(window) == shown) << step.what << " reached the screen before Repaint";
    form->Repaint();
    const std::vector<DWORD> repainted = ClientPixels(window);
    EXPECT_FALSE(repainted == shown) << step.what << " did not show at Repaint";
    shown = repainted;
  }
}

// While a handler runs (the sort cycle sleeping between its polls), the
// window answers what other programs send it at once, so the system never
// takes it for hung, and the sleep keeps its length. The operator's input
// (a click, keys, Alt+F4, the title bar's close box) is dropped, so it
// presses nothing then or after the handler; a click sent to the window
// does not enter the handler again; other posted messages stay queued.
// Neither the system nor the display sleeps while the handler runs (Wine
// only records the state; a real PC acts on it).
TEST_F(Win32DesktopTest, WhileAHandlerRunsTheWindowAnswersAndReadsNoInput) {
  using Clock = std::chrono::steady_clock;
  ShowWindow(window, SW_SHOW);
  form->Repaint();
  constexpr int kProbes = 8;
  int answered = 0;
  EXECUTION_STATE during = 0;
  Clock::duration slept{};
  form->Go->OnClick = [&](TObject*) {
    form->clicks += "Go;";
    during = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    std::thread other([&] {
      for (int i = 0; i < kProbes; ++i) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0) {
          ++answered;
        }
        std::this_thread::sleep_for(50ms);
      }
      DWORD_PTR result = 0;
      SendMessageTimeoutA(Of(*form->First), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 1000, &result);
      // Input as the system queues it for the window and its controls.
      HWND second = Of(*form->Second);
      PostMessageA(second, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      PostMessageA(second, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
      PostMessageA(second, WM_KEYDOWN, VK_SPACE, 0);
      PostMessageA(second, WM_KEYUP, VK_SPACE, 0xC0000001);
      PostMessageA(second, WM_KEYDOWN, VK_RETURN, 0);
      PostMessageA(window, WM_SYSKEYDOWN, VK_F4, 1 << 29);
      PostMessageA(window, WM_SYSCHAR, 'g', 1 << 29);
      PostMessageA(window, WM_NCLBUTTONDOWN, HTCLOSE, 0);
      PostMessageA(window, WM_NCLBUTTONUP, HTCLOSE, 0);
      PostMessageA(window, WM_APP, 7, 0);
    });
    const auto start = Clock::now();
    TheWin32Desktop().Sleep(800);
    slept = Clock::now() - start;
    other.join();
    TheWin32Desktop().Sleep(5);
  };
  ClickOf(window, *form->Go);
  EXPECT_EQ(answered, kProbes) << "sent messages were not answered during the handler";
  EXPECT_GE(slept, 800ms) << "the messages cut the sleep short";
  EXPECT_EQ(during,
            static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS))
      << "the handler's end lets the system sleep again";
  MSG message;
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE));
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessageA(&message, window, WM_APP, WM_APP, PM_NOREMOVE))
      << "a posted message other than input stays queued";
  // The message loop then reads whatever is left, and a close ends it.
  PostMessageA(window, WM_CLOSE, 0, 0);
  TheWin32Desktop().RunMessageLoop(*form);
  EXPECT_EQ(form->clicks, "Go;");
}

// Input that reaches the window while any handler runs (the sort cycle,
// which sleeps, or the configuration sequence, which only calls the
// library) is removed as the handler ends: the message loop never reads
// it. Touch and pen too (WM_POINTER..., WM_TOUCH, WM_GESTURE): a tap
// during a handler presses nothing after it. Wine has no touch input of
// its own; the messages are queued as the system queues them.
TEST_F(Win32DesktopTest, InputQueuedDuringAnyHandlerIsDroppedAsItEnds) {
  struct Input {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  const Input inputs[] = {
      {"a click", WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)},
      {"the click's release", WM_LBUTTONUP, 0, MAKELPARAM(5, 5)},
      {"a key", WM_KEYDOWN, VK_SPACE, 0},
      {"Enter", WM_KEYDOWN, VK_RETURN, 0},
      {"a pen or finger down", 0x0246 /* WM_POINTERDOWN */, 1, MAKELPARAM(5, 5)},
      {"and up", 0x0247 /* WM_POINTERUP */, 1, MAKELPARAM(5, 5)},
      {"on the frame", 0x0242 /* WM_NCPOINTERDOWN */, 1, MAKELPARAM(5, 5)},
      {"a wheel of a pen", 0x024E /* WM_POINTERWHEEL */, 1, MAKELPARAM(5, 5)},
      {"a touch", 0x0240 /* WM_TOUCH */, 1, 0},
      {"a gesture", 0x0119 /* WM_GESTURE */, 1, 0},
  };
  struct Handler {
    const char* what;
    bool sleeps;
  } handlers[] = {{"calls only, as the configuration sequence", false},
                  {"sleeps, as the sort cycle", true}};
  ShowWindow(window, SW_SHOW);
  form->Repaint();
  for (const Handler& handler : handlers) {
    SCOPED_TRACE(handler.what);
    form->clicks.clear();
    form->Go->OnClick = [&](TObject*) {
      form->clicks += "Go;";
      for (const Input& input : inputs) {
        PostMessageA(Of(*form->Second), input.message, input.wParam, input.lParam);
      }
      PostMessageA(window, WM_APP, 7, 0);
      if (handler.sleeps) TheWin32Desktop().Sleep(20);
    };
    ClickOf(window, *form->Go);
    MSG message;
    for (const Input& input : inputs) {
      EXPECT_FALSE(PeekMessageA(&message, nullptr, input.message, input.message, PM_NOREMOVE))
          << input.what << " is still queued";
    }
    EXPECT_TRUE(PeekMessageA(&message, window, WM_APP, WM_APP, PM_REMOVE))
        << "a posted message other than input stays queued";
    PostMessageA(window, WM_CLOSE, 0, 0);
    TheWin32Desktop().RunMessageLoop(*form);
    EXPECT_EQ(form->clicks, "Go;") << "input queued during the handler pressed a button";
  }
}

// The colours of a picture and the share of its pixels each has.
std::map<DWORD, double> ColourShares(const std::vector<DWORD>& pixels) {
  std::map<DWORD, double> shares;
  for (DWORD pixel : pixels) shares[pixel & 0xFFFFFF] += 1.0 / static_cast<double>(pixels.size());
  return shares;
}

// What the system invalidates while a handler runs (another window dragged
// over the panel without composition, a change of resolution on a remote
// desktop's reconnect) is painted at once from the copy of what the last
// Repaint showed: the window shows neither the changes made since (they
// wait for the next Repaint) nor anything unpainted, and is left with
// nothing to paint. After a change of resolution it is the same picture at
// the new size: its colours, in the same shares.
TEST_F(Win32DesktopTest, WhatTheSystemInvalidatesDuringAHandlerShowsTheLastRepaint) {
  ShowWindow(window, SW_SHOW);
  form->Repaint();
  const UINT before = DpiOf(window);
  const UINT after = before == 144 ? 96 : 144;
  std::vector<DWORD> repainted, invalidated, rescaled;
  RECT afterInvalidation{}, afterRescale{};
  BOOL leftToPaint = TRUE, leftToPaintRescaled = TRUE;
  form->Go->OnClick = [&](TObject*) {
    form->Repaint();
    repainted = ClientPixels(window);
    // Changes that wait for the next Repaint.
    form->Plain->SetCaption("Executando leva_palet1");
    form->Running->SetVisible(false);
    std::thread([w = window] {
      RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }).join();
    TheWin32Desktop().Sleep(20);
    invalidated = ClientPixels(window);
    leftToPaint = GetUpdateRect(window, &afterInvalidation, FALSE);
    // The system tells the window of the new resolution (sent, from
    // outside the thread); the handler sleeps on.
    bool told = false;
    std::thread system([w = window, after, &told] {
      RECT suggested;
      GetWindowRect(w, &suggested);
      DWORD_PTR result = 0;
      told = SendMessageTimeoutA(w, WM_DPICHANGED, MAKEWPARAM(after, after),
                                 reinterpret_cast<LPARAM>(&suggested), SMTO_ABORTIFHUNG, 5000,
                                 &result) != 0;
    });
    TheWin32Desktop().Sleep(200);  // answers the message meanwhile
    system.join();
    EXPECT_TRUE(told) << "the window did not answer the change of resolution";
    TheWin32Desktop().Sleep(20);
    rescaled = ClientPixels(window);
    leftToPaintRescaled = GetUpdateRect(window, &afterRescale, FALSE);
  };
  ClickOf(window, *form->Go);
  EXPECT_FALSE(leftToPaint) << "the invalidated window was left unpainted";
  EXPECT_TRUE(invalidated == repainted)
      << "the window shows other than the last Repaint after the system's invalidation";
  EXPECT_FALSE(leftToPaintRescaled) << "the rescaled window was left unpainted";
  EXPECT_NE(rescaled.size(), repainted.size()) << "the resolution did not change the window";
  const std::map<DWORD, double> was = ColourShares(repainted);
  for (const auto& [colour, share] : ColourShares(rescaled)) {
    SCOPED_TRACE(colour);
    ASSERT_EQ(was.count(colour), 1u) << "a colour the last Repaint did not show";
    EXPECT_NEAR(share, was.at(colour), 0.02);
  }
  // The next Repaint shows the changes.
  form->Repaint();
  EXPECT_FALSE(ClientPixels(window) == rescaled);
  SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(before, before), 0);
}

// A box's modal loop paints the window as it stands (the system's boxes
// do): after the box, the system's paints show that, not the older picture
// of the last Repaint.
TEST_F(Win32DesktopTest, AfterABoxTheSystemsPaintsShowWhatTheBoxLeft) {
  ShowWindow(window, SW_SHOW);
  form->Repaint();
  std::vector<DWORD> repainted, afterBox, afterInvalidation;
  form->Go->OnClick = [&](TObject*) {
    form->Repaint();
    repainted = ClientPixels(window);
    form->Plain->SetCaption("Electronics Interface not responding.");
    std::thread answer([] {
      for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(50ms);
        if (HWND box = FindWindowW(L"#32770", L"Probe box")) {
          PostMessageW(box, WM_COMMAND, IDOK, 0);
          return;
        }
      }
    });
    TheWin32Desktop().MessageBox(form->Handle(), "Retry?", "Probe box", MB_OK);
    answer.join();
    afterBox = ClientPixels(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    TheWin32Desktop().Sleep(20);
    afterInvalidation = ClientPixels(window);
  };
  ClickOf(window, *form->Go);
  EXPECT_FALSE(afterBox == repainted) << "the box's loop did not paint the new text";
  EXPECT_TRUE(afterInvalidation == afterBox) << "the system's paint went back to an older picture";
}

// Before a change of resolution the system asks the window for its size at
// the new one and suggests a rectangle of it: the size asked is the size
// WM_DPICHANGED then gives the window, so it is sized once. The answer is
// the scaled client area in the system's frame of the new resolution,
// which is the window's real frame once Windows has moved it there. Wine
// changes no window's resolution (the message is sent by the test), so its
// frame stays that of the old one: there the client area is compared.
TEST_F(Win32DesktopTest, TheSizeAskedForANewResolutionIsTheOneTheWindowTakes) {
  constexpr UINT kGetDpiScaledSize = 0x02E4;  // WM_GETDPISCALEDSIZE
  const UINT before = DpiOf(window);
  for (const UINT dpi : {120u, 144u, before}) {  // (the test display is 1024 pixels wide)
    SCOPED_TRACE(dpi);
    SIZE asked{0, 0};
    ASSERT_NE(SendMessageA(window, kGetDpiScaledSize, dpi, reinterpret_cast<LPARAM>(&asked)), 0)
        << "the window leaves its size to the system";
    RECT suggested;
    GetWindowRect(window, &suggested);
    suggested.right = suggested.left + asked.cx;
    suggested.bottom = suggested.top + asked.cy;
    SendMessageA(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    const SIZE frame = FrameAt(window, dpi);
    EXPECT_EQ(client.right - client.left, asked.cx - frame.cx);
    EXPECT_EQ(client.bottom - client.top, asked.cy - frame.cy);
    const bool systemsFrame = outer.right - outer.left - client.right == frame.cx &&
                              outer.bottom - outer.top - client.bottom == frame.cy;
    if (systemsFrame) {
      EXPECT_EQ(outer.right - outer.left, asked.cx);
      EXPECT_EQ(outer.bottom - outer.top, asked.cy);
    } else {
      EXPECT_TRUE(UnderWine()) << "the window's frame is not the system's for its resolution";
    }
    ExpectScaledTo(*form, window, dpi);
  }
}

// The window class has the program's own icon, the one its file carries
// (the title bar, the taskbar and Alt+Tab show it), not the system's.
TEST_F(Win32DesktopTest, TheWindowHasTheProgramsIcon) {
  auto classIcon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
  ASSERT_NE(classIcon, nullptr);
  HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  ASSERT_NE(own, nullptr) << "the test program carries no icon";
  EXPECT_EQ(classIcon, own);
  EXPECT_NE(classIcon, LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
}

void PrintHook() {
  std::fputs("hook ran\n", stderr);
}

// While a handler runs, a close request of another program (posted, as a
// task manager posts it, or sent) and a log-off end the panel as SIGTERM
// does: the hook runs (it releases the library), the exit code is 143.
TEST_F(Win32DesktopTest, ACloseRequestOrALogOffDuringAHandlerEndsTheProcessAsSigterm) {
  struct Request {
    const char* what;
    void (*send)(HWND);
  };
  const Request requests[] = {
      {"posted close", [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }},
      {"sent close",
       [](HWND w) {
         DWORD_PTR result = 0;
         SendMessageTimeoutA(w, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
       }},
      {"log-off",
       [](HWND w) {
         DWORD_PTR result = 0;
         if (SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                 5000, &result) != 0 &&
             result != FALSE) {
           SendMessageTimeoutA(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                               &result);
         }
       }},
  };
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const Request& request : requests) {
    SCOPED_TRACE(request.what);
    EXPECT_EXIT(
        {
          InstallShutdownSignals();
          SetShutdownHook(PrintHook);
          ShowWindow(window, SW_SHOW);
          form->Go->OnClick = [&](TObject*) {
            std::thread([w = window, send = request.send] {
              std::this_thread::sleep_for(300ms);
              send(w);
            }).detach();
            TheWin32Desktop().Sleep(60000);
            std::fputs("slept through\n", stderr);
          };
          ClickOf(window, *form->Go);
        },
        testing::ExitedWithCode(143), "hook ran");
  }
}

TEST_F(Win32DesktopTest, TheMessageLoopTakesTabEnterAltLetterAndIgnoresEscape) {
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(Of(*form->First));
  // Posted, so that the loop reads them as it would the keyboard's.
  PostMessageA(Of(*form->First), WM_KEYDOWN, VK_TAB, 0);
  PostMessageA(Of(*form->Second), WM_KEYDOWN, VK_RETURN, 0);
  PostMessageA(Of(*form->Second), WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageA(window, WM_SYSCHAR, 'g', 1 << 29);
  PostMessageA(window, WM_CLOSE, 0, 0);
  TheWin32Desktop().RunMessageLoop(*form);
  EXPECT_EQ(form->clicks, "Second;&Go;");
  EXPECT_FALSE(IsWindowVisible(window)) << "closing hides the window until the form goes";
}

// Notes a shutdown request from another thread after a while.
void RequestShutdownLater() {
  std::thread([] {
    std::this_thread::sleep_for(300ms);
    NoteShutdownSignal(SIGINT);
  }).detach();
}

TEST_F(Win32DesktopTest, ARequestEndsTheProcessFromTheLoopASleepAndABox) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        InstallShutdownSignals();
        SetShutdownHook(PrintHook);
        RequestShutdownLater();
        TheWin32Desktop().RunMessageLoop(*form);
      },
      testing::ExitedWithCode(130), "hook ran");
  EXPECT_EXIT(
      {
        InstallShutdownSignals();
        SetShutdownHook(PrintHook);
        RequestShutdownLater();
        const auto start = std::chrono::steady_clock::now();
        TheWin32Desktop().Sleep(60000);
        std::fprintf(stderr, "slept %lld ms\n",
                     static_cast<long long>((std::chrono::steady_clock::now() - start) / 1ms));
      },
      testing::ExitedWithCode(130), "hook ran");
  EXPECT_EXIT(
      {
        InstallShutdownSignals();
        SetShutdownHook(PrintHook);
        RequestShutdownLater();
        TheWin32Desktop().MessageBox(form->Handle(), "A box no one answers", "Probe", MB_OK);
      },
      testing::ExitedWithCode(130), "hook ran");
}

}  // namespace
