// The FLTK desktop on a private Xvfb: window geometry, label fit and
// colours, literal texts, message box keyboard and modality, repaint, and
// the end on a signal while a box is open or the message loop runs.

// GoogleTest before the X headers, whose macros (None, Bool) it trips on.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include "platform/fltk_desktop.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shutdown.h"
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

// Waits on another thread than the GUI's until done() or the time is up.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Counts the X events of one kind for one window as the GUI thread reads
// them, before FLTK handles each; the event before the counted one has been
// handled in full.
class XEventCounter {
 public:
  XEventCounter(Window window, int type) : window_(window), type_(type) {
    Fl::add_system_handler(Count, this);
  }
  ~XEventCounter() { Fl::remove_system_handler(Count); }
  int Seen() const { return seen_; }

 private:
  static int Count(void* event, void* data) {
    auto* self = static_cast<XEventCounter*>(data);
    const auto* x = static_cast<XEvent*>(event);
    if (x->type == self->type_ && x->xany.window == self->window_) ++self->seen_;
    return 0;  // FLTK handles it as usual
  }
  Window window_;
  int type_;
  std::atomic<int> seen_{0};
};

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

using BoxInput = std::function<void(Window, MessageBoxWindow&)>;

void Watchdog(void* box) {
  static_cast<MessageBoxWindow*>(box)->Answer(-1);
}

BoxRun ShowBox(UINT style, const char* text, const BoxInput& input, HWND owner = nullptr) {
  BoxRun run;
  std::thread worker;
  // Also when the box ends the process (a test's onEndProcess throws).
  struct Cleanup {
    std::thread& worker;
    ~Cleanup() {
      Fltk().onBoxShown = nullptr;
      if (worker.joinable()) worker.join();
      Fl::remove_timeout(Watchdog);
    }
  } cleanup{worker};
  Fltk().onBoxShown = [&](MessageBoxWindow& box) {
    run.lines = box.lines;
    run.width = box.w();
    Fl::add_timeout(15.0, Watchdog, &box);
    XSync(fl_display, False);
    Window id = fl_xid(&box);
    worker = std::thread([id, &input, &box] { input(id, box); });
  };
  run.answer = MessageBoxA(owner, text, "Kelvo Error", style | MB_ICONERROR);
  return run;
}

BoxInput Keys(const std::string& keys) {
  return [keys](Window box, MessageBoxWindow&) { TypeKeys(box, keys); };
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
    return [keys](Window box, MessageBoxWindow& window) {
      SendCloseRequest(box);
      // A box that stays gets the keys once it has handled the request (one
      // that the request answered may be gone already).
      if (keys != nullptr && WaitFor([&] { return window.dismissRequests > 0; })) {
        TypeKeys(box, keys);
      }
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
  XEventCounter releases(main, ButtonRelease);
  std::atomic<bool> clickReached{false};
  BoxRun run = ShowBox(
      MB_OK, "modal",
      [&](Window box, MessageBoxWindow&) {
        ClickAt(main, 8 + 70, 16 + 12);
        // The box is answered only after the click has been read and
        // handled (FLTK presses a button on the release).
        clickReached = WaitFor([&] { return releases.Seen() > 0; });
        TypeKeys(box, "Return");
      },
      form.Handle());
  EXPECT_EQ(run.answer, IDOK);
  ASSERT_TRUE(clickReached);
  EXPECT_EQ(form.clicks, 0);
  // Without a box the same click lands.
  ClickAt(main, 8 + 70, 16 + 12);
  EXPECT_TRUE(PumpUntil([&] { return form.clicks == 1; }));
}

TEST(FltkForm, RepaintDispatchesNoInput) {
  PanelLikeForm form;
  Window main = ShowAndFind(form);
  ASSERT_NE(main, 0u);
  FormWindow* window = Fltk().WindowOf(form);
  PumpUntil([&] { return window->damage() == 0; });
  ClickAt(main, 8 + 70, 16 + 12);
  // Waits until the click is in the client's queue, read from the server
  // but not handled.
  auto isRelease = [](Display*, XEvent* event, XPointer window) {
    if (event->type == ButtonRelease &&
        event->xbutton.window == *reinterpret_cast<Window*>(window)) {
      *reinterpret_cast<Window*>(window) = 0;  // found
    }
    return False;  // removes nothing
  };
  Window probe = main;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (probe != 0 && std::chrono::steady_clock::now() < deadline) {
    XEventsQueued(fl_display, QueuedAfterReading);
    XEvent ignored;
    XCheckIfEvent(fl_display, &ignored, isRelease, reinterpret_cast<XPointer>(&probe));
    if (probe != 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(probe, 0u) << "the click never reached the client";
  form.macro->SetCaption("Macro \"x\" running.");
  form.Repaint();
  EXPECT_EQ(form.clicks, 0);
  EXPECT_TRUE(PumpUntil([&] { return form.clicks == 1; }));
}

// Whether the window was still shown when its close request was read.
struct CloseWatch {
  FormWindow* window = nullptr;
  Atom deleteWindow = 0;
  bool shownAtRequest = false;
  static int See(void* event, void* data) {
    auto* self = static_cast<CloseWatch*>(data);
    const auto* x = static_cast<XEvent*>(event);
    if (x->type == ClientMessage && x->xclient.window == fl_xid(self->window) &&
        static_cast<Atom>(x->xclient.data.l[0]) == self->deleteWindow) {
      self->shownAtRequest = self->window->shown();
    }
    return 0;
  }
};

void CloseAfterTimeOut(void* window) {
  static_cast<FormWindow*>(window)->hide();
}

TEST(FltkForm, MainWindowIgnoresEscapeAndClosesOnRequest) {
  PanelLikeForm form;
  std::thread worker;
  CloseWatch watch;
  watch.deleteWindow = XInternAtom(fl_display, "WM_DELETE_WINDOW", False);
  Fl::add_system_handler(CloseWatch::See, &watch);
  Fltk().onMainShown = [&](FormWindow& window) {
    XSync(fl_display, False);
    watch.window = &window;
    Fl::add_timeout(10.0, CloseAfterTimeOut, &window);
    Window id = fl_xid(&window);
    // The close request follows the key: had Escape closed the window, the
    // loop would end before the request is read, or read it hidden.
    worker = std::thread([id] {
      TypeKeys(id, "Escape");
      SendCloseRequest(id);
    });
  };
  auto start = std::chrono::steady_clock::now();
  Fltk().RunMessageLoop(form);
  Fltk().onMainShown = nullptr;
  Fl::remove_timeout(CloseAfterTimeOut);
  Fl::remove_system_handler(CloseWatch::See);
  worker.join();
  EXPECT_TRUE(watch.shownAtRequest);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(WindowWithTitleExists(kTestTitle));
}

// What the test's onEndProcess throws instead of ending the process.
struct Ended {
  int exitCode;
};

// The shutdown signals handled for the length of a test, as the panel
// handles them; the previous handlers come back afterwards.
class ShutdownOnSignals {
 public:
  explicit ShutdownOnSignals(void (*hook)()) {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
    InstallShutdownSignals();
    SetShutdownHook(hook);
    Fltk().onEndProcess = [](int code) { throw Ended{code}; };
  }
  ~ShutdownOnSignals() {
    Fltk().onEndProcess = nullptr;
    SetShutdownHook(nullptr);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction saved_[3];
};

// The hook the panel's would be: destroys the window's form.
PanelLikeForm* formToDestroy = nullptr;
int hookRuns = 0;
void DestroyForm() {
  ++hookRuns;
  delete formToDestroy;
  formToDestroy = nullptr;
}

TEST(FltkShutdown, SignalWhileABoxIsOpenEndsInItsModalLoop) {
  ShutdownOnSignals signals(DestroyForm);
  hookRuns = 0;
  formToDestroy = new PanelLikeForm;
  ASSERT_NE(ShowAndFind(*formToDestroy), 0u);
  int exitCode = -1;
  const auto start = std::chrono::steady_clock::now();
  try {
    // Nobody answers the box: only the signal can end it (or the watchdog,
    // which answers -1 after 15 s).
    ShowBox(
        MB_RETRYCANCEL, "Ei not responding",
        [](Window, MessageBoxWindow&) { kill(getpid(), SIGTERM); }, formToDestroy->Handle());
  } catch (const Ended& ended) {
    exitCode = ended.exitCode;
  }
  EXPECT_EQ(exitCode, 143);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(formToDestroy, nullptr);
  delete formToDestroy;  // when the signal did not end the box
  formToDestroy = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  XSync(fl_display, False);
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error"));
  EXPECT_FALSE(WindowWithTitleExists(kTestTitle));
}

TEST(FltkShutdown, SignalEndsTheMessageLoop) {
  ShutdownOnSignals signals(DestroyForm);
  hookRuns = 0;
  formToDestroy = new PanelLikeForm;
  std::thread worker;
  Fltk().onMainShown = [&](FormWindow& window) {
    Fl::add_timeout(10.0, CloseAfterTimeOut, &window);
    worker = std::thread([] {
      std::this_thread::sleep_for(100ms);
      kill(getpid(), SIGINT);
    });
  };
  int exitCode = -1;
  try {
    Fltk().RunMessageLoop(*formToDestroy);
  } catch (const Ended& ended) {
    exitCode = ended.exitCode;
  }
  Fltk().onMainShown = nullptr;
  Fl::remove_timeout(CloseAfterTimeOut);
  if (worker.joinable()) worker.join();
  EXPECT_EQ(exitCode, 130);
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(formToDestroy, nullptr);
  delete formToDestroy;  // when the signal did not end the loop
  XSync(fl_display, False);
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
