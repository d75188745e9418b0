// Pieces that the FLTK desktop's windows and its message boxes share: the
// font, drawing lines of text literally, and a push button.
#pragma once

#include <FL/Enumerations.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>

#include <string>
#include <vector>

#include "platform/vcl.h"

// The sans font used for "MS Sans Serif" and every other face name.
inline constexpr const char kSansFontName[] = "Liberation Sans";
// The FLTK font slot it is registered in when the display opens.
inline constexpr Fl_Font kSansSlot = FL_FREE_FONT;

// The FLTK font for a face name.
int FltkFontFor(const TFont& font);

// Splits at '\n'; a trailing '\n' gives an empty last line.
std::vector<std::string> SplitLines(const std::string& text);
// Width and height of lines drawn one under the other in the current font.
void MeasureLines(const std::vector<std::string>& lines, int& width, int& height);
// Draws the lines top-left at (x, y) in the current font and colour, with
// the plain form of fl_draw: no symbols, no shortcut underlines.
void DrawLines(const std::vector<std::string>& lines, int x, int y);

// A push button that Enter and Space press while it has the focus.
class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) {}
  int handle(int event) override;
  // Its window presses it for its underlined letter itself (a message box).
  bool lettersByWindow = false;
};

// While it lives, new widgets are not added to whatever group is current.
class NoCurrentGroup {
 public:
  NoCurrentGroup() : saved_(Fl_Group::current()) { Fl_Group::current(nullptr); }
  ~NoCurrentGroup() { Fl_Group::current(saved_); }
  NoCurrentGroup(const NoCurrentGroup&) = delete;
  NoCurrentGroup& operator=(const NoCurrentGroup&) = delete;

 private:
  Fl_Group* saved_;
};
