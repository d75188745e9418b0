// The FLTK desktop on a private Xvfb: window geometry, label fit and
// colours, literal texts, message box keyboard and modality, repaint.

// GoogleTest before the X headers, whose macros (None, Bool) it trips on.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "platform/fltk_desktop.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "tests/platform/x11_harness.h"

namespace {

using namespace std::chrono_literals;

FltkDesktop& Fltk() {
  return TheFltkDesktop();
}

// Spins the event loop until done() or the time is up.
bool PumpUntil(const std::function<bool()>& done, double seconds = 3.0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Fl::wait(0.02);
  }
  return true;
}

constexpr const char kTestTitle[] = "Configura\xC3\xA7\xC3\xA3o teste";

// Shows the form and runs the loop until its window is on the screen.
Window ShowAndFind(TForm& form) {
  Fltk().Show(form);
  Window id = 0;
  PumpUntil([&] { return (id = FindWindowByTitle(kTestTitle, 0)) != 0; });
  return id;
}

// A box shown for real; `input` runs on another thread with the box's
// window once it is on the screen. A watchdog answers -1 after 15 s.
struct BoxRun {
  int answer = 0;
  std::vector<std::string> lines;
  int width = 0;
};

void Watchdog(void* box) {
  static_cast<MessageBoxWindow*>(box)->Answer(-1);
}

BoxRun ShowBox(UINT style, const char* text, const std::function<void(Window)>& input,
               HWND owner = nullptr) {
  BoxRun run;
  std::thread worker;
  Fltk().onBoxShown = [&](MessageBoxWindow& box) {
    run.lines = box.lines;
    run.width = box.w();
    Fl::add_timeout(15.0, Watchdog, &box);
    XSync(fl_display, False);
    Window id = fl_xid(&box);
    worker = std::thread([id, &input] { input(id); });
  };
  run.answer = MessageBoxA(owner, text, "Kelvo Error", style | MB_ICONERROR);
  Fltk().onBoxShown = nullptr;
  if (worker.joinable()) worker.join();
  Fl::remove_timeout(Watchdog);
  return run;
}

std::function<void(Window)> Keys(const std::string& keys) {
  return [keys](Window box) { TypeKeys(box, keys); };
}

TEST(MessageBoxKeys, EachStyleAnswersAsOperatorsExpect) {
  struct Case {
    UINT style;
    const char* keys;
    int answer;
  } cases[] = {
      {MB_OK, "Return", IDOK},
      {MB_OK, "space", IDOK},
      {MB_OK, "Escape", IDOK},
      {MB_YESNO, "Return", IDYES},
      {MB_YESNO, "Tab Return", IDNO},
      {MB_YESNO, "Tab Tab Return", IDYES},
      {MB_YESNO, "n", IDNO},
      {MB_YESNO, "alt+n", IDNO},
      {MB_YESNO, "shift+y", IDYES},
      {MB_YESNO, "Escape x n", IDNO},  // Escape and other letters do nothing
      {MB_RETRYCANCEL, "Return", IDRETRY},
      {MB_RETRYCANCEL, "Escape", IDCANCEL},
      {MB_RETRYCANCEL, "c", IDCANCEL},
      {MB_RETRYCANCEL, "alt+r", IDRETRY},
      {MB_RETRYCANCEL, "Tab Return", IDCANCEL},
      {MB_OKCANCEL, "Escape", IDCANCEL},
      {MB_OKCANCEL, "Return", IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("style ") + std::to_string(c.style) + " keys " + c.keys);
    EXPECT_EQ(ShowBox(c.style, "Text", Keys(c.keys)).answer, c.answer);
  }
}

TEST(MessageBoxKeys, CloseRequestActsAsEscape) {
  auto closeThen = [](const char* keys) {
    return [keys](Window box) {
      SendCloseRequest(box);
      std::this_thread::sleep_for(300ms);
      if (keys != nullptr) TypeKeys(box, keys);
    };
  };
  EXPECT_EQ(ShowBox(MB_OK, "t", closeThen(nullptr)).answer, IDOK);
  EXPECT_EQ(ShowBox(MB_RETRYCANCEL, "t", closeThen(nullptr)).answer, IDCANCEL);
  // Yes/No has no Escape answer: the request is ignored and the box stays.
  EXPECT_EQ(ShowBox(MB_YESNO, "t", closeThen("n")).answer, IDNO);
}

TEST(MessageBoxText, ShownLiterallyAndWrapped) {
  BoxRun run = ShowBox(MB_OK, "Mail user@host: 100% done &ok\n@C\n\nEnd \xE7", Keys("Return"));
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"Mail user@host: 100% done &ok", "@C", "", "End \xC3\xA7"}));

  // A 259-character path is wrapped into several lines, none lost.
  std::string path = "C:";
  while (path.size() < 259) path += "\\pasta";
  path.resize(259);
  std::string text = "DLL located: " + path + "\nDLL version: 00.02.18.00";
  run = ShowBox(MB_YESNO, text.c_str(), Keys("y"));
  EXPECT_EQ(run.answer, IDYES);
  ASSERT_GE(run.lines.size(), 4u);
  std::string joined;
  for (size_t i = 0; i + 1 < run.lines.size(); ++i) joined += run.lines[i];
  EXPECT_EQ(joined, "DLL located:" + path);  // the break after the colon drops its space
  EXPECT_EQ(run.lines.back(), "DLL version: 00.02.18.00");
  EXPECT_LE(run.width, 520);
}

TEST(WrapText, BreaksBetweenWordsAndInsideLongOnes) {
  fl_font(FltkFontFor(TFont{}), 11);
  std::string words;
  for (int i = 0; i < 60; ++i) words += "palavra" + std::to_string(i) + " ";
  words.pop_back();
  std::vector<std::string> lines = WrapText(words, 200);
  ASSERT_GT(lines.size(), 3u);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(fl_width(line.c_str()), 200.0) << line;
    EXPECT_NE(line.front(), ' ');
    EXPECT_NE(line.back(), ' ');
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, words);

  // Multi-byte characters are never split.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA7";
  for (const std::string& line : WrapText(accents, 50)) {
    EXPECT_EQ(line.size() % 2, 0u);
    EXPECT_EQ(static_cast<unsigned char>(line[0]), 0xC3);
  }
}

// A form laid out like the panel, with its longest texts.
class PanelLikeForm : public TForm {
 public:
  PanelLikeForm() : TForm(nullptr) {
    SetCaption("Configura\xE7\xE3o teste");
    ClientWidth = 562;
    ClientHeight = 208;
    load = Button(8, 16, "Carregar Configura\xE7\xE3o", 0);
    read = Button(328, 16, "Ler Sensores e Executar", 1);
    ei = Label(16, 45, "Ei enabled. LPT1 - IRQ7");
    robot = Label(16, 64, "Robot built.\n Name: Robo_Seis_Eixos\n Servos: 6\n AuxOutputs: 2");
    script = Label(16, 128, "Script assigned to robot.\n tarefa3.klv");
    macro = Label(336, 96,
                  "Macro \"leva_buffer_palet1\" finished running.\nNo syntax errors occurred.");
    running = Label(336, 136, "Rodando...");
    running->SetColor(clYellow);
    TFont red = Font;
    red.Color = clRed;
    running->SetFont(red);
    load->OnClick = [this](TObject*) { ++clicks; };
  }
  TButton* Button(int left, int top, const char* caption, int tab) {
    auto* button = new TButton(this);
    button->SetBounds(left, top, 153, 25);
    button->SetCaption(caption);
    button->TabOrder = tab;
    return button;
  }
  TLabel* Label(int left, int top, const char* caption) {
    auto* label = new TLabel(this);
    label->SetBounds(left, top, 10, 13);
    label->SetCaption(caption);
    return label;
  }
  TButton* load;
  TButton* read;
  TLabel *ei, *robot, *script, *macro, *running;
  std::atomic<int> clicks{0};
};

TEST(FltkForm, WindowCentredWithConvertedTitle) {
  PanelLikeForm form;
  Window id = ShowAndFind(form);
  ASSERT_NE(id, 0u);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(fl_display, id, &attributes));
  EXPECT_EQ(attributes.width, 562);
  EXPECT_EQ(attributes.height, 208);
  EXPECT_EQ(attributes.x, (1024 - 562) / 2);
  EXPECT_EQ(attributes.y, (768 - 208) / 2);
  auto* button = static_cast<PushButton*>(form.load->Peer);
  EXPECT_STREQ(button->label(), "Carregar Configura\xC3\xA7\xC3\xA3o");
  // Tab order: the first button takes the focus first.
  FormWindow* window = Fltk().WindowOf(form);
  int first = -1, second = -1;
  for (int i = 0; i < window->children(); ++i) {
    if (window->child(i) == form.load->Peer) first = i;
    if (window->child(i) == form.read->Peer) second = i;
  }
  EXPECT_LT(first, second);
}

TEST(FltkForm, LongestTextsFitTheClientArea) {
  PanelLikeForm form;
  Fltk().Show(form);
  for (TLabel* label : {form.ei, form.robot, form.script, form.macro, form.running}) {
    auto* peer = static_cast<LabelPeer*>(label->Peer);
    SCOPED_TRACE(peer->Text());
    EXPECT_LE(peer->x() + peer->w(), 562);
    EXPECT_LE(peer->y() + peer->h(), 208);
    // Measured independently: each line fits the peer, so none is clipped.
    fl_font(peer->labelfont(), peer->labelsize());
    size_t start = 0;
    int lines = 0;
    for (;;) {
      size_t end = peer->Text().find('\n', start);
      std::string line = peer->Text().substr(start, end == std::string::npos ? end : end - start);
      EXPECT_LE(fl_width(line.c_str()), peer->w()) << line;
      ++lines;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    EXPECT_GE(peer->h(), lines * fl_height());
    EXPECT_EQ(peer->w(), label->Width());
  }
  // The button captions fit their 153-pixel buttons.
  for (TButton* button : {form.load, form.read}) {
    auto* peer = static_cast<PushButton*>(button->Peer);
    fl_font(peer->labelfont(), peer->labelsize());
    EXPECT_LT(fl_width(peer->label()), 153 - 8) << peer->label();
  }
}

TEST(FltkForm, RunningIndicatorIsRedOnYellow) {
  PanelLikeForm form;
  Window id = ShowAndFind(form);
  ASSERT_NE(id, 0u);
  auto* peer = static_cast<LabelPeer*>(form.running->Peer);
  // Counts the label's pixels as they are on the screen now.
  int yellow = 0, red = 0;
  auto grab = [&] {
    form.Repaint();
    XSync(fl_display, False);
    XImage* image =
        XGetImage(fl_display, id, peer->x(), peer->y(), peer->w(), peer->h(), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    yellow = red = 0;
    for (int y = 0; y < peer->h(); ++y) {
      for (int x = 0; x < peer->w(); ++x) {
        unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
        if (pixel == 0xFFFF00) {
          ++yellow;
        } else if ((pixel >> 16) > 0xC0 && ((pixel >> 8) & 0xFF) < 0x40 && (pixel & 0xFF) < 0x40) {
          ++red;
        }  // anything else: anti-aliased edges
      }
    }
    XDestroyImage(image);
    return yellow > peer->w() * peer->h() / 2 && red > 20;
  };
  // A loaded X server may map the window a little after it is found.
  PumpUntil(grab);
  EXPECT_GT(yellow, peer->w() * peer->h() / 2);
  EXPECT_GT(red, 20);
}

TEST(FltkForm, LabelTextsAreDrawnLiterally) {
  PanelLikeForm form;
  form.ei->SetCaption("a@b &c 5%");
  auto* peer = static_cast<LabelPeer*>(form.ei->Peer);
  EXPECT_EQ(peer->Text(), "a@b &c 5%");
  fl_font(peer->labelfont(), peer->labelsize());
  EXPECT_EQ(peer->w(), static_cast<int>(fl_width("a@b &c 5%") + 0.999));
  // A button label escaped for FLTK measures as the literal text would.
  std::string escaped = LiteralLabel("user@host", true);
  int w = 0, h = 0;
  fl_measure(escaped.c_str(), w, h, 1);
  EXPECT_EQ(w, static_cast<int>(fl_width("user@host") + 0.5));
}

TEST(FltkForm, OtherWindowsTakeNoInputWhileABoxIsShown) {
  PanelLikeForm form;
  Window main = ShowAndFind(form);
  ASSERT_NE(main, 0u);
  BoxRun run = ShowBox(
      MB_OK, "modal",
      [main](Window box) {
        ClickAt(main, 8 + 70, 16 + 12);
        std::this_thread::sleep_for(200ms);
        TypeKeys(box, "Return");
      },
      form.Handle());
  EXPECT_EQ(run.answer, IDOK);
  PumpUntil([] { return false; }, 0.3);
  EXPECT_EQ(form.clicks, 0);
  // Without a box the same click lands.
  ClickAt(main, 8 + 70, 16 + 12);
  EXPECT_TRUE(PumpUntil([&] { return form.clicks == 1; }));
}

TEST(FltkForm, RepaintDispatchesNoInput) {
  PanelLikeForm form;
  Window main = ShowAndFind(form);
  ASSERT_NE(main, 0u);
  PumpUntil([] { return false; }, 0.2);
  ClickAt(main, 8 + 70, 16 + 12);  // queued for us, not yet read
  std::this_thread::sleep_for(200ms);
  form.macro->SetCaption("Macro \"x\" running.");
  form.Repaint();
  EXPECT_EQ(form.clicks, 0);
  EXPECT_TRUE(PumpUntil([&] { return form.clicks == 1; }));
}

TEST(FltkForm, MainWindowIgnoresEscapeAndClosesOnRequest) {
  PanelLikeForm form;
  std::thread worker;
  std::atomic<bool> stayed{false};
  Fltk().onMainShown = [&](FormWindow& window) {
    XSync(fl_display, False);
    Window id = fl_xid(&window);
    worker = std::thread([id, &stayed] {
      TypeKeys(id, "Escape");
      std::this_thread::sleep_for(300ms);
      stayed = WindowWithTitleExists(kTestTitle);
      SendCloseRequest(id);
    });
  };
  auto start = std::chrono::steady_clock::now();
  Fltk().RunMessageLoop(form);
  Fltk().onMainShown = nullptr;
  worker.join();
  EXPECT_TRUE(stayed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(WindowWithTitleExists(kTestTitle));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RunUnderXvfb("the display tests", [] {
    UseFltkDesktop();
    if (!TheFltkDesktop().EnsureDisplay()) return 1;
    return RUN_ALL_TESTS();
  });
}
