/*
 * Builds and runs a modal message box. RunMessageBox converts the Windows-1252 text to UTF-8 and
 * wraps it to a fixed width. It then lays out an optional error icon, the text and a centred row
 * of buttons chosen by the style, and spins Fl::wait until the window hides. Every way to answer
 * ends in Answer, which stores the id and hides the window: a button callback, a mnemonic or Enter
 * in handle, or Escape or a close request in the window callback. The buttons, answers and
 * mnemonics vectors are filled in step, so one index names the same button in all three.
 */
#include "platform/fltk_message_box.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

#include "platform/shutdown.h"
#include "text/cp1252.h"

namespace {

// Layout, in pixels.
constexpr int kBoxMargin = 12;
constexpr int kIconSize = 32;
constexpr int kTextGap = 12;
constexpr int kTextMaxWidth = 420;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kBoxFontSize = 11;
constexpr int kMinimumWidth = 180;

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
  // Refers to the box's own lines vector, so that vector must outlive this widget and must not be
  // reassigned while it exists.
  const std::vector<std::string>& lines_;
};

// The index is the button's position, carried in its user data; it selects the matching entry of
// answers.
void ButtonPressed(Fl_Widget* button, void* index) {
  auto* box = static_cast<MessageBoxWindow*>(button->window());
  size_t i = reinterpret_cast<size_t>(index);
  if (box != nullptr && i < box->answers.size()) box->Answer(box->answers[i]);
}

// Escape and a close request both arrive here.
void BoxWindowCallback(Fl_Widget* window, void*) {
  // With escapeAnswer 0 (the Yes/No style), Escape and the close box leave the box open and are
  // only counted in dismissRequests.
  auto* box = static_cast<MessageBoxWindow*>(window);
  if (box->escapeAnswer != 0) box->Answer(box->escapeAnswer);
  ++box->dismissRequests;
}

struct ButtonChoice {
  const char* label;
  int answer;
};

// The buttons of a style in their usual order, and the answer of Escape.
std::vector<ButtonChoice> ButtonsFor(UINT style, int& escapeAnswer) {
  // escapeAnswer is set on every path, and every style yields at least one button.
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

// Lowercases ASCII letters so the result can be compared with Fl::event_key; for example "&Cancel"
// gives 'c' and "OK" gives 0.
char MnemonicOf(const char* label) {
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '&' && p[1] != '\0' && p[1] != '&') {
      char c = p[1];
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return 0;
}

double Width(const std::string& text) {
  return fl_width(text.c_str(), static_cast<int>(text.size()));
}

void TrimTrailingSpaces(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

void MessageBoxWindow::Answer(int id) {
  answer = id;
  hide();
}

int MessageBoxWindow::handle(int event) {
  if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
    int key = Fl::event_key();
    bool plain = !(Fl::event_state() & (FL_CTRL | FL_META));
    // A zero mnemonic never matches, because only keys from 'a' to 'z' are compared.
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

// Greedy wrapping of each paragraph, measured with the current fl_font, breaking after the last
// space that fits.
std::vector<std::string> WrapText(const std::string& utf8, int maxWidth) {
  std::vector<std::string> out;
  for (const std::string& paragraph : SplitLines(utf8)) {
    std::string line;
    size_t breakAt = std::string::npos;  // just after the last space in line
    size_t i = 0;
    while (i < paragraph.size()) {
      // A byte that starts no valid sequence is taken alone.
      size_t length = std::max<size_t>(Utf8SequenceLength(paragraph, i), 1);
      std::string c = paragraph.substr(i, length);
      i += length;
      // A character always goes onto an empty line, even one wider than maxWidth, so each line
      // holds at least one character.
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
        // Example: if "hello wor" fits but "hello worl" does not, breakAt is 6, "hello" is emitted
        // and line becomes "worl".
        line = line.substr(breakAt) + c;
      } else {  // a word longer than a line is cut
        out.push_back(line);
        line = c;
      }
      // breakAt must be recomputed, because the carried-over text may still contain spaces.
      size_t space = line.rfind(' ');
      breakAt = space == std::string::npos ? std::string::npos : space + 1;
    }
    // Each paragraph's last line is pushed even when empty, so blank lines in the text survive.
    out.push_back(line);
  }
  return out;
}

int RunMessageBox(Fl_Window* owner, const char* text, const char* caption, UINT style,
                  const std::function<void(MessageBoxWindow&)>& onShown) {
  NoCurrentGroup noGroup;
  const std::string utf8 = Cp1252ToUtf8(text);
  // Set before WrapText and MeasureLines, because Width measures with the current font.
  fl_font(kSansSlot, kBoxFontSize);
  std::vector<std::string> lines = WrapText(utf8, kTextMaxWidth);
  int textWidth = 0;
  int textHeight = 0;
  MeasureLines(lines, textWidth, textHeight);

  int escapeAnswer = 0;
  std::vector<ButtonChoice> choices = ButtonsFor(style, escapeAnswer);
  int count = static_cast<int>(choices.size());
  // Example: Yes/No gives a row of 2*75+6 = 156 pixels; a lone OK gives 75.
  int rowWidth = count * kButtonWidth + (count - 1) * kButtonGap;

  bool icon = (style & MB_ICONMASK) != 0;
  int textLeft = kBoxMargin + (icon ? kIconSize + kTextGap : 0);
  int blockHeight = std::max(icon ? kIconSize : 0, textHeight);
  // Example: with one OK button and no icon, width is the largest of textWidth+24, 99 and 180.
  int width =
      std::max({textLeft + textWidth + kBoxMargin, rowWidth + 2 * kBoxMargin, kMinimumWidth});
  // The button row starts two margins below the taller of the icon and the text.
  int rowTop = kBoxMargin + blockHeight + 2 * kBoxMargin;
  int height = rowTop + kButtonHeight + kBoxMargin;

  // Owned here, so that it goes on every way out of the modal loop.
  auto box = std::make_unique<MessageBoxWindow>(width, height);
  box->end();
  box->lines = std::move(lines);
  box->escapeAnswer = escapeAnswer;
  box->copy_label(Cp1252ToUtf8(caption).c_str());
  box->callback(BoxWindowCallback);
  if (icon) box->add(new ErrorIcon(kBoxMargin, kBoxMargin, kIconSize));
  // Centres the text vertically against the icon when the icon is the taller of the two.
  int textTop = kBoxMargin + (blockHeight - textHeight) / 2;
  box->add(
      new BoxText(textLeft, textTop, std::max(textWidth, 1), std::max(textHeight, 1), box->lines));
  int left = (width - rowWidth) / 2;
  for (int i = 0; i < count; ++i) {
    auto* button =
        new PushButton(left + i * (kButtonWidth + kButtonGap), rowTop, kButtonWidth, kButtonHeight);
    // label does not copy the text, which is fine here only because these labels are string
    // literals.
    button->label(choices[i].label);  // fixed texts
    button->labelfont(kSansSlot);
    button->labelsize(kBoxFontSize);
    button->lettersByWindow = true;
    button->callback(ButtonPressed, reinterpret_cast<void*>(static_cast<size_t>(i)));
    box->add(button);
    box->buttons.push_back(button);
    box->answers.push_back(choices[i].answer);
    box->mnemonics.push_back(MnemonicOf(choices[i].label));
  }

  // Centred over the owner's window when it is shown, else on the screen.
  int cx = 0, cy = 0;
  if (owner != nullptr && owner->shown()) {
    cx = owner->x() + owner->w() / 2;
    cy = owner->y() + owner->h() / 2;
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
  XChangeProperty(fl_display, fl_xid(box.get()), XInternAtom(fl_display, kBoxTextProperty, False),
                  XInternAtom(fl_display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
  // buttons[0] always exists, because every style gives at least one button.
  box->buttons[0]->take_focus();
  if (onShown) onShown(*box);
  // The loop ends when Answer hides the window.
  while (box->shown()) {
    Fl::wait();
    ShutdownIfRequested();
  }
  const int answer = box->answer;
  // Destroys the window and its child widgets before the flush, so the box leaves the screen
  // before returning.
  box.reset();
  Fl::flush();
  return answer;
}
