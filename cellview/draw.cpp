/*
 * Paints the live cell view with FLTK from one snapshot, taking every slot, pose, counter and text
 * from cell_model and only drawing here. DrawCellView fills the background and header, then, for a
 * configured cell, draws the conveyor, buffer, arm, status, pallets, switches and files panels in
 * turn. DrawWaitingView paints a plain screen with a headline and a wrapped reason instead. Every
 * line of text goes through Text, which shrinks and cuts it to its room, and library texts are
 * turned from Windows-1252 into UTF-8 first. The helpers share FLTK's current colour, font and
 * line style, so each sets the colour it draws with and resets any line style it widened.
 */
#include "cellview/draw.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cellview/cell_model.h"
#include "text/cp1252.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void SetColour(uint32_t rgb) {
  // Splits 0xRRGGBB into its three bytes; each cast keeps only the low 8 bits of its shift, so
  // 0x3F6FD8 gives 0x3F, 0x6F and 0xD8.
  fl_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8), static_cast<uchar>(rgb));
}

void Fill(const Rect& r, uint32_t rgb) {
  SetColour(rgb);
  fl_rectf(r.x, r.y, r.w, r.h);
}

void Frame(const Rect& r, uint32_t rgb) {
  SetColour(rgb);
  fl_rect(r.x, r.y, r.w, r.h);
}

// The smallest size a text is shrunk to before it is cut.
constexpr int kSmallestText = 9;

enum class Align { kLeft, kRight, kCentre };

// A text on one line inside width pixels from x, placed in them as align
// says: at its size where it fits, else smaller, down to
// kSmallestText, and cut there with "…". Nothing the view writes runs out of
// its panel or off the window.
void Text(const char* text, int x, int y, uint32_t rgb, int size, bool bold, int width,
          Align align = Align::kLeft) {
  SetColour(rgb);
  Fl_Font face = bold ? FL_HELVETICA_BOLD : FL_HELVETICA;
  int s = size;
  fl_font(face, s);
  while (s > kSmallestText && fl_width(text) > width) fl_font(face, --s);
  std::string shown = text;
  // Only a text still too wide at the smallest size is cut: whole characters are dropped from the
  // end until the rest plus the ellipsis fits, down to the ellipsis alone if need be.
  if (fl_width(shown.c_str()) > width) {
    const char* kEllipsis = "\xE2\x80\xA6";
    while (!shown.empty() && fl_width((shown + kEllipsis).c_str()) > width) {
      // Back to the start of the last UTF-8 character.
      size_t n = shown.size() - 1;
      while (n > 0 && (static_cast<unsigned char>(shown[n]) & 0xC0) == 0x80) --n;
      shown.resize(n);
    }
    shown += kEllipsis;
  }
  // The final width, rounded to whole pixels, puts a right-aligned text against the room's right
  // edge and a centred one in its middle; left alignment does not use it.
  int w = static_cast<int>(fl_width(shown.c_str()) + 0.5);
  int left =
      align == Align::kLeft ? x : (align == Align::kRight ? x + width - w : x + (width - w) / 2);
  fl_draw(shown.c_str(), left, y);
}

// Library texts are Windows-1252 bytes; the window system wants UTF-8.
std::string Shown(const char* bytes, size_t size) {
  // Stops at the first NUL or at size, so a field filled to its end without a terminator is still
  // read only within its own bytes.
  size_t n = 0;
  while (n < size && bytes[n] != '\0') ++n;
  return Cp1252ToUtf8(std::string_view(bytes, n));
}

// A panel: white body, frame and a caption strip.
void Panel(const Rect& r, const char* caption) {
  Fill(r, ViewColours::kPanel);
  Frame(r, ViewColours::kFrame);
  // The caption strip sits inside the one-pixel frame, hence the offsets of 1 and the width 2
  // short.
  Fill({r.x + 1, r.y + 1, r.w - 2, ViewLayout::kTitleHeight - 1}, 0xCFD8DC);
  Text(caption, r.x + 8, r.y + 16, 0x263238, 13, true, r.w - 16);
}

// A part: a square of its kind's colour; a misplaced one gets a black cross.
void Part(const Rect& r, int32_t kind, bool misplaced) {
  // A zero-width rect, as SlotRect returns for an index outside its grid, draws nothing.
  if (r.w <= 0) return;
  Fill(r, KindColour(kind));
  Frame(r, 0x37474F);
  if (misplaced) {
    SetColour(ViewColours::kMisplacedMark);
    // A thicker cross on squares of 24 pixels or more; the style is reset afterwards because FLTK
    // keeps it for every later line.
    fl_line_style(FL_SOLID, r.w >= 24 ? 3 : 1);
    fl_line(r.x + 3, r.y + 3, r.x + r.w - 4, r.y + r.h - 4);
    fl_line(r.x + r.w - 4, r.y + 3, r.x + 3, r.y + r.h - 4);
    fl_line_style(0);
  }
}

void EmptySlot(const Rect& r) {
  if (r.w <= 0) return;
  Fill(r, ViewColours::kEmptySlot);
}

void Header(const CellSnapshot& s, const char* state, bool quiet) {
  const Rect& h = ViewLayout::kHeader;
  Fill(h, ViewColours::kHeader);
  Text("Simulated cell", 16, 24, 0xFFFFFF, 16, true, 180);
  char clock[32];
  FormatClock(s.timeMs, clock, sizeof clock);
  char line[96];
  std::snprintf(line, sizeof line, "simulated time %s", clock);
  Text(line, 360, 24, 0xFFFFFF, 14, false, 200);
  // Quiet takes precedence over running: amber while the panel makes no calls, green while
  // running, grey otherwise.
  uint32_t colour = quiet ? 0xFFD54F : (s.running ? 0xA5D6A7 : 0xB0BEC5);
  // Right-aligned in the room from x 570 to 16 pixels short of the header's right edge.
  Text(state, 570, 24, colour, 14, true, h.w - 16 - 570, Align::kRight);
}

void Conveyor(const CellSnapshot& s) {
  const Rect& c = ViewLayout::kConveyor;
  Panel(c, "Conveyor");
  const Rect& pick = ViewLayout::kPickStation;
  // The belt, running towards the pick station at its right end.
  Rect belt{c.x + 12, pick.y - 8, c.w - 24, pick.h + 16};
  Fill(belt, ViewColours::kBelt);
  SetColour(0x78909C);
  // Chevrons every 28 pixels, stopping 12 pixels short of the pick station so that none lies under
  // its frame or part.
  for (int x = belt.x + 14; x < pick.x - 12; x += 28) {
    fl_polygon(x, belt.y + 10, x + 10, belt.CenterY(), x, belt.y + belt.h - 10);
  }
  Frame({pick.x - 4, pick.y - 4, pick.w + 8, pick.h + 8}, 0xFFD54F);
  if (s.conveyorPart != 0) Part(pick, s.conveyorPart, false);
  char line[96];
  // Three cases: an empty station with an arrival time, an empty station with a negative arrival
  // time (no part to come), or a part waiting whose kind names its pallet.
  if (s.nextArrivalMs >= 0 && s.conveyorPart == 0) {
    std::snprintf(line, sizeof line, "next part in %.1f s",
                  SecondsUntil(s.nextArrivalMs, s.timeMs));
  } else if (s.nextArrivalMs < 0 && s.conveyorPart == 0) {
    std::snprintf(line, sizeof line, "no more parts");
  } else {
    std::snprintf(line, sizeof line, "part for pallet %d waiting", s.conveyorPart);
  }
  Text(line, c.x + 12, c.y + c.h - 8, 0x455A64, 12, false, c.w - 24);
}

void Buffer(const CellSnapshot& s) {
  char caption[64];
  std::snprintf(caption, sizeof caption, "Buffer  %d / %d", s.bufferCount, s.bufferCapacity);
  Panel(ViewLayout::kBuffer, caption);
  // Capped as BufferSlot caps it; a zero or negative capacity draws no places at all.
  int32_t capacity = s.bufferCapacity > CELLSIM_MAX_PLACES ? CELLSIM_MAX_PLACES : s.bufferCapacity;
  for (int32_t i = 0; i < capacity; ++i) {
    Rect slot = BufferSlot(s, i);
    // Places below bufferCount hold parts in placing order; the rest are drawn empty.
    if (i < s.bufferCount) {
      Part(slot, s.bufferKinds[i], false);
    } else {
      EmptySlot(slot);
    }
  }
}

// The arm from the side (shoulder, elbow, wrist) and from above (base).
void Arm(const CellSnapshot& s) {
  const Rect& a = ViewLayout::kArm;
  Panel(a, "Arm");
  ArmServos roles = FindArmServos(s);
  // The base angle is bounded to one turn either way, as Degrees bounds the side view's joints,
  // and turned into radians for the dial.
  double base = (roles.base >= 0 && roles.base < CELLSIM_MAX_SERVOS
                     ? std::clamp(s.servos[roles.base].position, -360, 360)
                     : 0) *
                kPi / 180;
  ArmSide side = ArmSideView(s);
  Rect area = ArmSideArea();
  const ArmPoint& root = side.joints[0];
  const auto X = [](const ArmPoint& p) { return static_cast<int>(p.x); };
  const auto Y = [](const ArmPoint& p) { return static_cast<int>(p.y); };
  // The floor strip lies just below the side area, whose bottom edge ArmSideView keeps every point
  // above.
  Fill({area.x, area.y + area.h, area.w, 4}, 0x90A4AE);  // floor
  // A pedestal 44 pixels wide, from the shoulder joint down to the floor.
  Fill({X(root) - 22, Y(root), 44, area.y + area.h - Y(root)}, 0x607D8B);
  struct Link {
    int from;
    int width;
    uint32_t colour;
  } links[] = {{0, kArmStroke, 0xFF8F00}, {1, kArmStroke, 0xFFB300}, {2, 6, 0x6D4C41}};
  for (const Link& l : links) {
    fl_line_style(FL_SOLID | FL_CAP_ROUND, l.width);
    SetColour(l.colour);
    fl_line(X(side.joints[l.from]), Y(side.joints[l.from]), X(side.joints[l.from + 1]),
            Y(side.joints[l.from + 1]));
  }
  fl_line_style(0);
  SetColour(0x37474F);
  // Pivot discs at the shoulder, elbow and wrist only; the hand's end gets none.
  for (int j = 0; j < 3; ++j) fl_pie(X(side.joints[j]) - 6, Y(side.joints[j]) - 6, 12, 12, 0, 360);
  SetColour(0x37474F);
  fl_line_style(FL_SOLID, 3);
  for (const auto& jaw : side.jaws) fl_line(X(jaw[0]), Y(jaw[0]), X(jaw[1]), Y(jaw[1]));
  fl_line_style(0);
  // A held part is drawn as a 14-pixel square centred between the jaws, and again in the fixed
  // gripper box further down.
  if (s.gripperPart != 0) Part({X(side.held) - 7, Y(side.held) - 7, 14, 14}, s.gripperPart, false);

  // Top view: the base's rotation as a dial; the reach is the hand's
  // horizontal distance from the side view.
  ArmPoint centre{a.x + 262.0, a.y + 100.0};
  double radius = 62;
  SetColour(0xECEFF1);
  fl_pie(static_cast<int>(centre.x - radius), static_cast<int>(centre.y - radius),
         static_cast<int>(2 * radius), static_cast<int>(2 * radius), 0, 360);
  SetColour(ViewColours::kFrame);
  fl_arc(static_cast<int>(centre.x - radius), static_cast<int>(centre.y - radius),
         static_cast<int>(2 * radius), static_cast<int>(2 * radius), 0, 360);
  // The pointer grows from 16 pixels at no reach to 58 at full reach; reach 0.5 gives 16 + 42 *
  // 0.5 = 37 pixels.
  double length = 16 + (radius - 20) * side.reach;
  ArmPoint tip{centre.x + length * std::sin(base), centre.y - length * std::cos(base)};
  fl_line_style(FL_SOLID | FL_CAP_ROUND, 8);
  SetColour(0xFFB300);
  fl_line(static_cast<int>(centre.x), static_cast<int>(centre.y), static_cast<int>(tip.x),
          static_cast<int>(tip.y));
  fl_line_style(0);
  SetColour(0x37474F);
  fl_pie(static_cast<int>(centre.x) - 8, static_cast<int>(centre.y) - 8, 16, 16, 0, 360);
  char line[96];
  // The raw position is printed, not the bounded angle the dial uses.
  std::snprintf(line, sizeof line, "base %d\xC2\xB0",
                roles.base >= 0 ? s.servos[roles.base].position : 0);
  Text(line, static_cast<int>(centre.x - radius), static_cast<int>(centre.y + radius) + 16,
       0x455A64, 12, false, static_cast<int>(2 * radius), Align::kCentre);

  // Servo positions, and the fixed box of what the gripper holds.
  int count = s.servoCount > CELLSIM_MAX_SERVOS ? CELLSIM_MAX_SERVOS : s.servoCount;
  for (int i = 0; i < count; ++i) {
    const CellServo& v = s.servos[i];
    std::string name = Shown(v.name, sizeof v.name);
    // The arrow to the target appears only while the position differs from it.
    if (v.target != v.position) {
      std::snprintf(line, sizeof line, "%s %d \xE2\x86\x92 %d", name.c_str(), v.position, v.target);
    } else {
      std::snprintf(line, sizeof line, "%s %d", name.c_str(), v.position);
    }
    Text(line, a.x + 12, a.y + 40 + 15 * i, 0x455A64, 11, false,
         static_cast<int>(centre.x - radius) - a.x - 16);
  }
  const Rect& box = ViewLayout::kGripperBox;
  // The label fits in the 52 pixels left of the box.
  Text("gripper", box.x - 56, box.y + 28, 0x455A64, 12, false, 52);
  if (s.gripperPart != 0) {
    Part(box, s.gripperPart, false);
  } else {
    EmptySlot(box);
  }
}

void Pallets(const CellSnapshot& s) {
  for (int p = 0; p < 3; ++p) {
    const CellPallet& pallet = s.pallets[p];
    char caption[96];
    std::snprintf(caption, sizeof caption, "Pallet %d  %d / %d%s", p + 1, pallet.count,
                  pallet.capacity, pallet.awaitingReplacement ? "  full" : "");
    Panel(ViewLayout::kPallets[p], caption);
    // The pallet's own colour as a stripe, so that a wrong part stands out.
    const Rect& r = ViewLayout::kPallets[p];
    // A stripe in the colour of kind p + 1, the kind this pallet takes.
    Fill({r.x + r.w - 30, r.y + 5, 20, 12}, KindColour(p + 1));
    int32_t capacity = pallet.capacity > CELLSIM_MAX_PLACES ? CELLSIM_MAX_PLACES : pallet.capacity;
    for (int32_t i = 0; i < capacity; ++i) {
      Rect slot = PalletSlot(s, p, i);
      if (i < pallet.count) {
        // Any kind other than p + 1 gets the cross; the view decides this from the kinds
        // themselves, not from the pallet's misplaced count.
        Part(slot, pallet.kinds[i], pallet.kinds[i] != p + 1);
      } else {
        EmptySlot(slot);
      }
    }
    Rect bar = PalletFillBar(p);
    Fill(bar, ViewColours::kEmptySlot);
    // Skipped at zero or negative capacity, so the width below never divides by zero.
    if (capacity > 0) {
      // The count is held to 0..capacity so the fill never passes its frame; 5 of 12 across the
      // 272-pixel bar fills 272 * 5 / 12 = 113 pixels.
      int count = pallet.count > capacity ? capacity : (pallet.count < 0 ? 0 : pallet.count);
      Fill({bar.x, bar.y, bar.w * count / capacity, bar.h}, KindColour(p + 1));
    }
    Frame(bar, ViewColours::kFrame);
    if (pallet.awaitingReplacement) {
      char line[64];
      std::snprintf(line, sizeof line, "replaced in %.1f s",
                    SecondsUntil(pallet.replaceAtMs, s.timeMs));
      // Right-aligned just above the fill bar, counting down to replaceAtMs and showing 0.0 once
      // that time has passed.
      Text(line, r.x + 8, r.y + r.h - 26, 0x455A64, 11, false, r.w - 16, Align::kRight);
    }
  }
}

void CellPanel(const CellSnapshot& s) {
  const Rect& r = ViewLayout::kStatus;
  Panel(r, "Cell");
  int x = r.x + 12;
  int y = r.y + 44;
  char line[160];
  // The Ei: a lamp and its state.
  uint32_t ei = !s.eiPresent ? 0x9E9E9E : (s.eiResponding ? 0x43A047 : 0xE53935);
  SetColour(ei);
  fl_pie(x, y - 11, 12, 12, 0, 360);
  std::snprintf(line, sizeof line, "Ei %s  (%d scans)",
                !s.eiPresent ? "absent" : (s.eiResponding ? "responding" : "NOT responding"),
                s.eiScanCount);
  Text(line, x + 18, y, 0x263238, 13, !s.eiResponding, r.w - 42);
  // Which of the panel's two Ei prompts is up, and what Cancel does there.
  char prompt[2][64];
  // The two prompt lines, each 15 pixels lower, appear only while EiPromptText finds the Ei
  // waiting; otherwise everything below starts higher.
  if (EiPromptText(s, prompt[0], prompt[1], sizeof prompt[0])) {
    for (const char* text : prompt) {
      y += 15;
      Text(text, x + 18, y, 0xC62828, 11, false, r.w - 42);
    }
  }
  y += 24;
  std::string macro = Shown(s.macro, sizeof s.macro);
  std::snprintf(line, sizeof line, "macro %s", macro.empty() ? "-" : macro.c_str());
  Text(line, x, y, 0x263238, 13, true, r.w - 24);
  y += 18;
  // With a current line the state reads ended once the script stops; without one only whether
  // something runs is said.
  if (s.line > 0) {
    std::snprintf(line, sizeof line, "line %d, %s", s.line,
                  s.running ? (s.paused ? "paused" : "running") : "ended");
  } else {
    std::snprintf(line, sizeof line, "%s", s.running ? "running" : "no macro running");
  }
  Text(line, x, y, 0x455A64, 12, false, r.w - 24);
  y += 26;
  CellCounters c = CountParts(s);
  struct Row {
    const char* name;
    char value[48];
  } rows[6];
  std::snprintf(rows[0].value, sizeof rows[0].value, "%d / %d", c.delivered, c.planned);
  std::snprintf(rows[1].value, sizeof rows[1].value, "%d", c.sorted);
  std::snprintf(rows[2].value, sizeof rows[2].value, "%d", c.misplaced);
  std::snprintf(rows[3].value, sizeof rows[3].value, "%.0f", c.partsPerHour);
  std::snprintf(rows[4].value, sizeof rows[4].value, "%d", s.palletsReplaced);
  std::snprintf(rows[5].value, sizeof rows[5].value, "%d", s.faultCount);
  const char* names[] = {"delivered",      "sorted",           "misplaced",
                         "parts per hour", "pallets replaced", "faults"};
  for (int i = 0; i < 6; ++i) {
    rows[i].name = names[i];
    Text(rows[i].name, x, y, 0x455A64, 12, false, 116);
    // The misplaced value turns red once any part is misplaced.
    Text(rows[i].value, x + 120, y, i == 2 && c.misplaced > 0 ? 0xC62828 : 0x263238, 13, true,
         r.w - 24 - 120);
    y += 18;
  }
  if (s.faultLatched || s.syntaxError) {
    y += 6;
    std::string fault = s.faultLatched ? Shown(s.faultText, sizeof s.faultText)
                                       : std::string("syntax error in the script");
    // Wrapped to the panel's width, at a smaller size where it would run
    // past the panel's foot; cut there only at the smallest size.
    SetColour(0xC62828);
    // The room runs from the text's top, 10 pixels above y, to 4 pixels above the panel's foot.
    int room = r.y + r.h - 4 - (y - 10);
    // Tries sizes 11 down to kSmallestText and keeps the first whose wrapped height fits; when
    // none fits, the font stays at kSmallestText and FL_ALIGN_CLIP cuts the rest.
    for (int size = 11; size >= kSmallestText; --size) {
      fl_font(FL_HELVETICA, size);
      // Width and height are set afresh on each pass because fl_measure writes both.
      int w = r.w - 24, h = 0;
      fl_measure(fault.c_str(), w, h, 0);
      if (h <= room) break;
    }
    fl_draw(fault.c_str(), x, y - 10, r.w - 24, room,
            static_cast<Fl_Align>(FL_ALIGN_TOP_LEFT | FL_ALIGN_WRAP | FL_ALIGN_CLIP), nullptr, 0);
  }
}

// A path as the system spells it (UTF-8 on Linux); bytes that are not
// UTF-8 are taken as Windows-1252, as the library's other texts.
std::string ShownPath(const char* text) {
  // Needs a NUL-terminated text; snprintf in LoadedFileText always ends line with one.
  std::string_view bytes(text);
  return IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

// The configuration's and the script's files, side by side under the
// switches: each its name, then its folder as far as it fits.
void Files(const CellSnapshot& s) {
  const Rect& r = ViewLayout::kFiles;
  // Room for the label plus the name and folder of a full path, which together are about one path
  // long; snprintf cuts anything longer.
  char line[2 * CELLSIM_PATH_SIZE];
  const int half = r.w / 2;
  LoadedFileText("configuration", s.configFile, sizeof s.configFile, line, sizeof line);
  // Configuration in the left half, script in the right, each cut by Text to its half's width.
  Text(ShownPath(line).c_str(), r.x + 4, r.y + 13, 0x455A64, 12, false, half - 12);
  LoadedFileText("script", s.scriptFile, sizeof s.scriptFile, line, sizeof line);
  Text(ShownPath(line).c_str(), r.x + half + 4, r.y + 13, 0x455A64, 12, false, half - 8);
}

void Switches(const CellSnapshot& s) {
  const Rect& r = ViewLayout::kSwitches;
  Fill(r, ViewColours::kPanel);
  Frame(r, ViewColours::kFrame);
  for (int i = 0; i < CELLSIM_SWITCH_COUNT; ++i) {
    Rect lamp = SwitchLamp(i);
    // A switch reading nonzero lights its lamp amber.
    SetColour(s.switches[i] ? 0xFFC107 : 0xCFD8DC);
    fl_pie(lamp.x, lamp.y, lamp.w, lamp.h, 0, 360);
    SetColour(0x607D8B);
    fl_arc(lamp.x, lamp.y, lamp.w, lamp.h, 0, 360);
    char label[32];
    std::snprintf(label, sizeof label, "switch %d", i + 1);
    // The label takes what is left of the switch's equal share of the strip after the lamp and its
    // margins.
    Text(label, lamp.x + lamp.w + 8, lamp.CenterY() + 5, 0x263238, 13, false,
         r.w / CELLSIM_SWITCH_COUNT - lamp.w - 18);
  }
}

}  // namespace

// The header is drawn in every case; without a configuration only a notice follows it and every
// panel is skipped.
void DrawCellView(const CellSnapshot& s, const char* state, bool quiet) {
  Fill({0, 0, ViewLayout::kWidth, ViewLayout::kHeight}, ViewColours::kBackground);
  Header(s, state, quiet);
  if (!s.configured) {
    Text("The simulated cell has no configuration loaded yet.", 40, 120, 0x455A64, 16, false,
         ViewLayout::kWidth - 80);
    return;
  }
  Conveyor(s);
  Buffer(s);
  Arm(s);
  CellPanel(s);
  Pallets(s);
  Switches(s);
  Files(s);
}

// The same background and title as DrawCellView, without the clock or state.
void DrawWaitingView(const char* headline, const char* detail) {
  Fill({0, 0, ViewLayout::kWidth, ViewLayout::kHeight}, ViewColours::kBackground);
  Fill(ViewLayout::kHeader, ViewColours::kHeader);
  Text("Simulated cell", 16, 24, 0xFFFFFF, 16, true, 180);
  Text(headline, 40, 260, 0x263238, 20, true, ViewLayout::kWidth - 80);
  // The reason, wrapped to the window's width; a name too long for it is
  // cut at the window's edge rather than drawn past it.
  SetColour(0x546E7A);
  fl_font(FL_HELVETICA, 14);
  fl_draw(detail, 40, 276, ViewLayout::kWidth - 80, ViewLayout::kHeight - 300,
          static_cast<Fl_Align>(FL_ALIGN_TOP_LEFT | FL_ALIGN_WRAP | FL_ALIGN_CLIP), nullptr, 0);
}
