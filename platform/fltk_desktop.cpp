#include "platform/fltk_desktop.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace {

constexpr Fl_Font kSansSlot = FL_FREE_FONT;

// Message box layout, in pixels.
constexpr int kBoxMargin = 12;
constexpr int kIconSize = 32;
constexpr int kTextGap = 12;
constexpr int kTextMaxWidth = 420;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kBoxFontSize = 11;

Fl_Color ToFl(TColor color) {
  return fl_rgb_color(static_cast<uchar>(color >> 16), static_cast<uchar>(color >> 8),
                      static_cast<uchar>(color));
}

// Splits at '\n'; a trailing '\n' gives an empty last line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Width and height of lines drawn one under the other in the current font.
void MeasureLines(const std::vector<std::string>& lines, int& width, int& height) {
  double widest = 0;
  for (const std::string& line : lines) {
    widest = std::max(widest, fl_width(line.c_str(), static_cast<int>(line.size())));
  }
  width = static_cast<int>(widest + 0.999);
  height = static_cast<int>(lines.size()) * fl_height();
}

void DrawLines(const std::vector<std::string>& lines, int x, int y) {
  int lineHeight = fl_height();
  int baseline = lineHeight - fl_descent();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The plain form of fl_draw: no symbols, no shortcut underlines.
    fl_draw(lines[i].c_str(), static_cast<int>(lines[i].size()), x,
            y + static_cast<int>(i) * lineHeight + baseline);
  }
}

// The red disc with a white cross of an error box.
class ErrorIcon : public Fl_Widget {
 public:
  ErrorIcon(int x, int y, int size) : Fl_Widget(x, y, size, size) { clear_visible_focus(); }
  void draw() override {
    fl_color(fl_rgb_color(0xC0, 0x10, 0x10));
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(FL_WHITE);
    fl_line_style(FL_SOLID | FL_CAP_ROUND, 3);
    int inset = w() / 3;
    fl_line(x() + inset, y() + inset, x() + w() - inset, y() + h() - inset);
    fl_line(x() + w() - inset, y() + inset, x() + inset, y() + h() - inset);
    fl_line_style(0);
  }
  int handle(int) override { return 0; }
};

class BoxText : public Fl_Widget {
 public:
  BoxText(int x, int y, int w, int h, const std::vector<std::string>& lines)
      : Fl_Widget(x, y, w, h), lines_(lines) {
    clear_visible_focus();
  }
  void draw() override {
    fl_font(kSansSlot, kBoxFontSize);
    fl_color(FL_BLACK);
    DrawLines(lines_, x(), y());
  }
  int handle(int) override { return 0; }

 private:
  const std::vector<std::string>& lines_;
};

void ButtonPressed(Fl_Widget* button, void* index) {
  auto* box = static_cast<MessageBoxWindow*>(button->window());
  size_t i = reinterpret_cast<size_t>(index);
  if (box != nullptr && i < box->answers.size()) box->Answer(box->answers[i]);
}

// Escape and a close request both arrive here.
void BoxWindowCallback(Fl_Widget* window, void*) {
  auto* box = static_cast<MessageBoxWindow*>(window);
  if (box->escapeAnswer != 0) box->Answer(box->escapeAnswer);
}

void FormWindowCallback(Fl_Widget* window, void*) {
  // Only the close box closes the main window; Escape does nothing.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

void FormButtonPressed(Fl_Widget* widget, void* control) {
  (void)widget;
  static_cast<TButton*>(control)->Click();
}

struct ButtonSpec {
  const char* label;
  int answer;
};

// The buttons of a style in their usual order, and the answer of Escape.
std::vector<ButtonSpec> ButtonsFor(UINT style, int& escapeAnswer) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
      escapeAnswer = IDCANCEL;
      return {{"OK", IDOK}, {"&Cancel", IDCANCEL}};
    case MB_YESNO:
      escapeAnswer = 0;
      return {{"&Yes", IDYES}, {"&No", IDNO}};
    case MB_RETRYCANCEL:
      escapeAnswer = IDCANCEL;
      return {{"&Retry", IDRETRY}, {"&Cancel", IDCANCEL}};
    default:
      escapeAnswer = IDOK;
      return {{"OK", IDOK}};
  }
}

char MnemonicOf(const char* label) {
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '&' && p[1] != '\0' && p[1] != '&') {
      char c = p[1];
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return 0;
}

size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

double Width(const std::string& text) {
  return fl_width(text.c_str(), static_cast<int>(text.size()));
}

void TrimTrailingSpaces(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// A group of our own that current widgets are not added to by accident.
class NoCurrentGroup {
 public:
  NoCurrentGroup() : saved_(Fl_Group::current()) { Fl_Group::current(nullptr); }
  ~NoCurrentGroup() { Fl_Group::current(saved_); }

 private:
  Fl_Group* saved_;
};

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

int PushButton::handle(int event) {
  if (event == FL_KEYBOARD && Fl::focus() == this &&
      !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META))) {
    int key = Fl::event_key();
    if (key == FL_Enter || key == FL_KP_Enter || key == ' ') {
      do_callback();
      return 1;
    }
  }
  // A box presses its buttons' letters itself.
  if (event == FL_SHORTCUT && dynamic_cast<MessageBoxWindow*>(window()) != nullptr) return 0;
  return Fl_Button::handle(event);
}

FormWindow::FormWindow(TForm& form) : Fl_Double_Window(1, 1), form_(form) {
  end();
  callback(FormWindowCallback);
}

void MessageBoxWindow::Answer(int id) {
  answer = id;
  hide();
}

int MessageBoxWindow::handle(int event) {
  if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
    int key = Fl::event_key();
    bool plain = !(Fl::event_state() & (FL_CTRL | FL_META));
    if (plain && key >= 'a' && key <= 'z') {
      for (size_t i = 0; i < mnemonics.size(); ++i) {
        if (mnemonics[i] == key) {
          Answer(answers[i]);
          return 1;
        }
      }
    }
    // Enter with the focus on no button presses the first one.
    if (plain && (key == FL_Enter || key == FL_KP_Enter) && !buttons.empty() &&
        std::find(buttons.begin(), buttons.end(), Fl::focus()) == buttons.end()) {
      Answer(answers[0]);
      return 1;
    }
  }
  return Fl_Window::handle(event);
}

// ---- text helpers ----

int FltkFontFor(const TFont&) {
  return kSansSlot;
}

std::vector<std::string> WrapText(const std::string& utf8, int maxWidth) {
  std::vector<std::string> out;
  for (const std::string& paragraph : SplitLines(utf8)) {
    std::string line;
    size_t breakAt = std::string::npos;  // just after the last space in line
    size_t i = 0;
    while (i < paragraph.size()) {
      size_t length = std::min(Utf8SequenceLength(static_cast<unsigned char>(paragraph[i])),
                               paragraph.size() - i);
      std::string c = paragraph.substr(i, length);
      i += length;
      if (line.empty() || Width(line + c) <= maxWidth) {
        line += c;
        if (c == " ") breakAt = line.size();
        continue;
      }
      if (c == " ") {  // the line breaks at this space
        TrimTrailingSpaces(line);
        out.push_back(line);
        line.clear();
        breakAt = std::string::npos;
        continue;
      }
      if (breakAt != std::string::npos) {
        std::string head = line.substr(0, breakAt);
        TrimTrailingSpaces(head);
        out.push_back(head);
        line = line.substr(breakAt) + c;
      } else {  // a word longer than a line is cut
        out.push_back(line);
        line = c;
      }
      size_t space = line.rfind(' ');
      breakAt = space == std::string::npos ? std::string::npos : space + 1;
    }
    out.push_back(line);
  }
  return out;
}

// ---- the desktop ----

FltkDesktop& TheFltkDesktop() {
  static FltkDesktop desktop;
  return desktop;
}

void UseFltkDesktop() {
  SetDesktop(&TheFltkDesktop());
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
  displayOpen_ = true;
  return true;
}

int FltkDesktop::MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  if (!EnsureDisplay()) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return 0;
  }
  NoCurrentGroup noGroup;
  fl_font(kSansSlot, kBoxFontSize);
  std::vector<std::string> lines = WrapText(Cp1252ToUtf8(text), kTextMaxWidth);
  int textWidth = 0;
  int textHeight = 0;
  MeasureLines(lines, textWidth, textHeight);

  int escapeAnswer = 0;
  std::vector<ButtonSpec> specs = ButtonsFor(style, escapeAnswer);
  int count = static_cast<int>(specs.size());
  int rowWidth = count * kButtonWidth + (count - 1) * kButtonGap;

  bool icon = (style & MB_ICONMASK) != 0;
  int textLeft = kBoxMargin + (icon ? kIconSize + kTextGap : 0);
  int blockHeight = std::max(icon ? kIconSize : 0, textHeight);
  int width = std::max({textLeft + textWidth + kBoxMargin, rowWidth + 2 * kBoxMargin, 180});
  int rowTop = kBoxMargin + blockHeight + 2 * kBoxMargin;
  int height = rowTop + kButtonHeight + kBoxMargin;

  auto* box = new MessageBoxWindow(width, height);
  box->end();
  box->lines = std::move(lines);
  box->escapeAnswer = escapeAnswer;
  box->copy_label(Cp1252ToUtf8(caption).c_str());
  box->callback(BoxWindowCallback);
  if (icon) box->add(new ErrorIcon(kBoxMargin, kBoxMargin, kIconSize));
  int textTop = kBoxMargin + (blockHeight - textHeight) / 2;
  box->add(
      new BoxText(textLeft, textTop, std::max(textWidth, 1), std::max(textHeight, 1), box->lines));
  int left = (width - rowWidth) / 2;
  for (int i = 0; i < count; ++i) {
    auto* button =
        new PushButton(left + i * (kButtonWidth + kButtonGap), rowTop, kButtonWidth, kButtonHeight);
    button->label(specs[i].label);  // fixed texts
    button->labelfont(kSansSlot);
    button->labelsize(kBoxFontSize);
    button->callback(ButtonPressed, reinterpret_cast<void*>(static_cast<size_t>(i)));
    box->add(button);
    box->buttons.push_back(button);
    box->answers.push_back(specs[i].answer);
    box->mnemonics.push_back(MnemonicOf(specs[i].label));
  }

  // Centred over the owner's window when it is shown, else on the screen.
  int cx = 0, cy = 0;
  TForm* form = owner != nullptr ? TForm::FromHandle(owner) : nullptr;
  auto* ownerWindow = form != nullptr ? static_cast<FormWindow*>(form->Peer) : nullptr;
  if (ownerWindow != nullptr && ownerWindow->shown()) {
    cx = ownerWindow->x() + ownerWindow->w() / 2;
    cy = ownerWindow->y() + ownerWindow->h() / 2;
  } else {
    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh);
    cx = sx + sw / 2;
    cy = sy + sh / 2;
  }
  box->position(std::max(0, cx - width / 2), std::max(0, cy - height / 2));
  box->size_range(width, height, width, height);
  // Modal: while it is shown, the other windows take no input.
  box->set_modal();
  box->show();
  // The text as a window property too, for tools that read the screen
  // without seeing the drawing (tests of the real binary use it).
  std::string full = Cp1252ToUtf8(text);
  XChangeProperty(fl_display, fl_xid(box), XInternAtom(fl_display, kBoxTextProperty, False),
                  XInternAtom(fl_display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(full.data()),
                  static_cast<int>(full.size()));
  box->buttons[0]->take_focus();
  if (onBoxShown) onBoxShown(*box);
  while (box->shown()) Fl::wait();
  int answer = box->answer;
  delete box;
  Fl::flush();
  return answer;
}

void FltkDesktop::Beep(UINT) {
  if (!EnsureDisplay()) return;
  XBell(fl_display, 0);
  XFlush(fl_display);
}

void FltkDesktop::Sleep(DWORD milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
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
  if (!EnsureDisplay()) {
    std::fputs("trovik: cannot open the display\n", stderr);
    return;
  }
  Show(mainForm);
  FormWindow* window = WindowOf(mainForm);
  if (onMainShown) onMainShown(*window);
  while (window->shown()) Fl::wait();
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

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its font lists for the life of the process and the leak
// checker reports them at exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
