// The Win32 desktop with real windows (under Wine in the tests): window and
// control geometry, class, styles and font, label fit and colours, tab
// order, a repaint that paints before it returns, the dialog keys of the
// message loop, and the end on a shutdown request in the loop, in a sleep
// and with a box open.
#include "platform/win32_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/shutdown.h"
#include "platform/vcl.h"

namespace {

using namespace std::chrono_literals;

// A form in the panel's manner: controls made in its constructor, the
// second button first so that the tab order is not the creation order.
class ProbeForm : public TForm {
 public:
  explicit ProbeForm(TObject* owner) : TForm(owner) {
    SetCaption("Probe");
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

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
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

TEST_F(Win32DesktopTest, TheWindowHasTheFormsClientSizeAndItsControlsTheirBounds) {
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 562);
  EXPECT_EQ(client.bottom - client.top, 208);
  char caption[32] = {};
  GetWindowTextA(window, caption, sizeof caption);
  EXPECT_STREQ(caption, "Probe");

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

  SendMessageA(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(Of(*form->Plain)));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(0xD4, 0xD0, 0xC8));
  DeleteDC(dc);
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

void PrintHook() {
  std::fputs("hook ran\n", stderr);
}

// Notes a shutdown request from another thread after a while, as the
// console's control handler does.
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
