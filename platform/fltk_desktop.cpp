#include "platform/fltk_desktop.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/shutdown.h"
#include "platform/text.h"

namespace {

Fl_Color ToFl(TColor systemOrRgb) {
  const TColor color = ClassicColor(systemOrRgb);
  return fl_rgb_color(static_cast<uchar>(color >> 16), static_cast<uchar>(color >> 8),
                      static_cast<uchar>(color));
}

void FormWindowCallback(Fl_Widget* window, void*) {
  // Only the close box closes the main window; Escape does nothing.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

void FormButtonPressed(Fl_Widget*, void* control) {
  static_cast<TButton*>(control)->Click();
}

// The wake pipe became readable: empty it; the loop that Fl::wait returns
// to acts on the signal.
void ShutdownWakeReadable(int, void*) {
  DrainShutdownWake();
}

// A box that is not shown: its text goes to stderr so that it is not lost.
void WriteBoxToStderr(const char* text, const char* caption) {
  const std::string utf8 = Cp1252ToUtf8(text);
  if (caption[0] != '\0') {
    std::fprintf(stderr, "%s: %s\n", Cp1252ToUtf8(caption).c_str(), utf8.c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, utf8.c_str());
  }
}

}  // namespace

// ---- widgets ----

LabelPeer::LabelPeer(TLabel& control) : Fl_Widget(0, 0, 1, 1), control_(control) {
  clear_visible_focus();
}

void LabelPeer::draw() {
  fl_color(color());
  fl_rectf(x(), y(), w(), h());
  fl_font(labelfont(), labelsize());
  fl_color(labelcolor());
  DrawLines(SplitLines(text_), x(), y());
}

FormWindow::FormWindow(TForm& form) : Fl_Double_Window(1, 1), form_(form) {
  end();
  callback(FormWindowCallback);
}

// ---- the desktop ----

FltkDesktop& TheFltkDesktop() {
  static FltkDesktop desktop;
  return desktop;
}

void UseFltkDesktop() {
  SetDesktop(&TheFltkDesktop());
}

void UseNativeDesktop() {
  UseFltkDesktop();
}

// A program started from a desktop's launcher has its standard error kept
// (a session log): it reaches someone as it always has.
bool StandardErrorIsSeen() {
  return true;
}

bool FltkDesktop::EnsureDisplay() {
  if (displayTried_) return displayOpen_;
  displayTried_ = true;
  // Opened here so that a missing display is a failure to report, not
  // FLTK's fatal error.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  fl_open_display(display);
  Fl::set_font(kSansSlot, kSansFontName);
  Fl::background(0xD4, 0xD0, 0xC8);
  // The panel's windows and boxes carry its own class (WM_CLASS "trovik",
  // "Trovik"), the one its launcher names, so a taskbar links them to it.
  Fl_Window::default_xclass("trovik");
  displayOpen_ = true;
  WatchShutdownWake();
  return true;
}

void FltkDesktop::WatchShutdownWake() {
  const int fd = ShutdownWakeDescriptor();
  if (fd < 0 || fd == watchedWake_ || !displayOpen_) return;
  Fl::add_fd(fd, FL_READ, ShutdownWakeReadable);
  watchedWake_ = fd;
}

void FltkDesktop::Start() {
  if (!EnsureDisplay()) throw Exception("cannot open the display");
}

int FltkDesktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  if (ShuttingDown() || !EnsureDisplay()) {
    WriteBoxToStderr(text, caption);
    return 0;
  }
  WatchShutdownWake();
  TForm* form = owner != nullptr ? TForm::FromHandle(owner) : nullptr;
  auto* ownerWindow = form != nullptr ? static_cast<FormWindow*>(form->Peer) : nullptr;
  return RunMessageBox(ownerWindow, text, caption, style, onBoxShown);
}

void FltkDesktop::Beep(UINT) {
  if (!EnsureDisplay()) return;
  XBell(fl_display, 0);
  XFlush(fl_display);
}

void FltkDesktop::Sleep(DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  ShutdownIfRequested();
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    const int fd = ShutdownWakeDescriptor();
    if (fd >= 0) {
      // Woken early by a signal: the safe point below acts on it.
      pollfd wake{fd, POLLIN, 0};
      if (poll(&wake, 1, static_cast<int>(left)) > 0) DrainShutdownWake();
    } else {
      timespec rest{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
      nanosleep(&rest, nullptr);
    }
    ShutdownIfRequested();
  }
}

void FltkDesktop::MeasureText(const TFont& font, const std::string& text, int& width, int& height) {
  std::vector<std::string> lines = SplitLines(Cp1252ToUtf8(text));
  if (!EnsureDisplay()) {  // a rough metric, so that sizes stay sensible
    size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    width = static_cast<int>(longest) * 6;
    height = static_cast<int>(lines.size()) * (font.Height + 2);
    return;
  }
  fl_font(FltkFontFor(font), font.Height);
  MeasureLines(lines, width, height);
}

FormWindow* FltkDesktop::WindowOf(TForm& form) {
  if (form.Peer != nullptr) return static_cast<FormWindow*>(form.Peer);
  NoCurrentGroup noGroup;
  auto* window = new FormWindow(form);
  form.Peer = window;
  for (TControl* control : form.Controls()) SyncControl(*control);
  SyncForm(form);
  return window;
}

void FltkDesktop::SyncForm(TForm& form) {
  auto* window = static_cast<FormWindow*>(form.Peer);
  window->copy_label(Cp1252ToUtf8(form.Caption()).c_str());
  int width = std::max(form.ClientWidth, 1);
  int height = std::max(form.ClientHeight, 1);
  if (!window->shown()) {
    window->size(width, height);
  } else if (window->w() != width || window->h() != height) {
    window->size(width, height);
  }
  window->size_range(width, height, width, height);
  window->color(ToFl(form.Color));
  window->box(FL_FLAT_BOX);

  // Buttons take the focus in tab order: FLTK follows the order of children.
  std::vector<PushButton*> buttons;
  for (TControl* control : form.Controls()) {
    if (auto* button = dynamic_cast<TButton*>(control)) {
      if (button->Peer != nullptr) buttons.push_back(static_cast<PushButton*>(button->Peer));
    }
  }
  std::stable_sort(buttons.begin(), buttons.end(), [](PushButton* a, PushButton* b) {
    return static_cast<TButton*>(a->user_data())->TabOrder <
           static_cast<TButton*>(b->user_data())->TabOrder;
  });
  for (PushButton* button : buttons) {
    window->remove(button);
    window->add(button);
  }
}

void FltkDesktop::SyncControl(TControl& control) {
  TForm* form = control.Parent();
  if (form == nullptr || form->Peer == nullptr) return;
  auto* window = static_cast<FormWindow*>(form->Peer);
  NoCurrentGroup noGroup;
  if (auto* label = dynamic_cast<TLabel*>(&control)) {
    auto* peer = static_cast<LabelPeer*>(label->Peer);
    if (peer == nullptr) {
      peer = new LabelPeer(*label);
      label->Peer = peer;
      window->add(peer);
    }
    peer->SetText(Cp1252ToUtf8(label->Caption()));
    peer->color(ToFl(label->Color()));
    peer->labelfont(FltkFontFor(label->Font()));
    peer->labelsize(label->Font().Height);
    peer->labelcolor(ToFl(label->Font().Color));
    // Never smaller than its text, so nothing of it is clipped.
    int width = 0, height = 0;
    MeasureText(label->Font(), label->Caption(), width, height);
    peer->resize(label->Left(), label->Top(), std::max(label->Width(), width),
                 std::max(label->Height(), height));
  } else if (auto* button = dynamic_cast<TButton*>(&control)) {
    auto* peer = static_cast<PushButton*>(button->Peer);
    if (peer == nullptr) {
      peer = new PushButton(0, 0, 1, 1);
      peer->callback(FormButtonPressed, button);
      button->Peer = peer;
      window->add(peer);
    }
    // '&' keeps its meaning on a button caption: it marks the shortcut.
    peer->copy_label(LiteralLabel(button->Caption(), true).c_str());
    peer->labelfont(FltkFontFor(button->Font()));
    peer->labelsize(button->Font().Height);
    peer->labelcolor(ToFl(button->Font().Color));
    peer->resize(button->Left(), button->Top(), button->Width(), button->Height());
  } else {
    return;
  }
  auto* peer = static_cast<Fl_Widget*>(control.Peer);
  if (control.Visible()) {
    peer->show();
  } else {
    peer->hide();
  }
}

void FltkDesktop::ControlChanged(TControl& control) {
  TForm* form = control.Parent();
  if (form == nullptr || !EnsureDisplay()) return;
  FormWindow* window = WindowOf(*form);
  bool added = control.Peer == nullptr;
  SyncControl(control);
  if (added) SyncForm(*form);
  // The whole window: a label that shrank leaves its old area to repaint.
  window->redraw();
}

void FltkDesktop::Show(TForm& form) {
  FormWindow* window = WindowOf(form);
  SyncForm(form);
  if (window->shown()) return;
  int sx, sy, sw, sh;
  Fl::screen_xywh(sx, sy, sw, sh);
  if (form.Position == TPosition::poScreenCenter) {
    window->position(sx + std::max(0, (sw - window->w()) / 2),
                     sy + std::max(0, (sh - window->h()) / 2));
  }
  window->show();
}

void FltkDesktop::Repaint(TForm& form) {
  auto* window = static_cast<FormWindow*>(form.Peer);
  if (window == nullptr || !window->shown()) return;
  window->redraw();
  Fl::flush();  // draws what is damaged; dispatches nothing
}

void FltkDesktop::RunMessageLoop(TForm& mainForm) {
  if (!EnsureDisplay()) throw Exception("cannot open the display");
  WatchShutdownWake();
  ShutdownIfRequested();
  Show(mainForm);
  FormWindow* window = WindowOf(mainForm);
  if (onMainShown) onMainShown(*window);
  while (window->shown()) {
    Fl::wait();
    ShutdownIfRequested();
  }
  XSync(fl_display, False);  // the window is gone from the screen on return
}

void FltkDesktop::FormDestroyed(TForm& form) {
  auto* window = static_cast<FormWindow*>(form.Peer);
  if (window == nullptr) return;
  for (TControl* control : form.Controls()) control->Peer = nullptr;
  form.Peer = nullptr;
  window->hide();
  delete window;  // deletes the control peers with it
  if (fl_display != nullptr) Fl::flush();
}

void FltkDesktop::EndProcess(int exitCode) {
  if (onEndProcess) onEndProcess(exitCode);
  std::exit(exitCode);
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its font lists for the life of the process and the leak
// checker reports them at exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
