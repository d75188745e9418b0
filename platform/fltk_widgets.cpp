/*
 * Gives FLTK windows one font for every face name, splits text at '\n', and measures and draws
 * blocks of lines in the current font. PushButton adds Enter and Space presses while focused, and
 * can leave letter shortcuts to its window.
 */
#include "platform/fltk_widgets.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

// The face name is not read: every TFont maps to the one sans slot.
int FltkFontFor(const TFont&) {
  return kSansSlot;
}

// Text with no '\n' gives one line, and empty text gives one empty line; "a\n" gives "a" and "".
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

void MeasureLines(const std::vector<std::string>& lines, int& width, int& height) {
  double widest = 0;
  for (const std::string& line : lines) {
    widest = std::max(widest, fl_width(line.c_str(), static_cast<int>(line.size())));
  }
  // Rounds a fractional width up, so 40.2 pixels gives 41 and no glyph is clipped.
  width = static_cast<int>(widest + 0.999);
  height = static_cast<int>(lines.size()) * fl_height();
}

void DrawLines(const std::vector<std::string>& lines, int x, int y) {
  int lineHeight = fl_height();
  // fl_draw takes a baseline, so each line is drawn its height less the descent below its top.
  int baseline = lineHeight - fl_descent();
  for (size_t i = 0; i < lines.size(); ++i) {
    fl_draw(lines[i].c_str(), static_cast<int>(lines[i].size()), x,
            y + static_cast<int>(i) * lineHeight + baseline);
  }
}

int PushButton::handle(int event) {
  // Only the focused button reacts, and only to unmodified keys.
  if (event == FL_KEYBOARD && Fl::focus() == this &&
      !(Fl::event_state() & (FL_CTRL | FL_ALT | FL_META))) {
    int key = Fl::event_key();
    if (key == FL_Enter || key == FL_KP_Enter || key == ' ') {
      do_callback();
      return 1;
    }
  }
  // When its window handles underlined letters, the shortcut event is declined so the letter is
  // not acted on twice.
  if (event == FL_SHORTCUT && lettersByWindow) return 0;
  return Fl_Button::handle(event);
}
