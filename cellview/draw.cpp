#include "cellview/draw.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <cmath>
#include <cstdio>
#include <string>

#include "cellview/cell_model.h"
#include "text/cp1252.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void SetColour(uint32_t rgb) {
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

void Text(const char* text, int x, int y, uint32_t rgb, int size = 13, bool bold = false) {
  SetColour(rgb);
  fl_font(bold ? FL_HELVETICA_BOLD : FL_HELVETICA, size);
  fl_draw(text, x, y);
}

// Library texts are Windows-1252 bytes; the window system wants UTF-8.
std::string Shown(const char* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n] != '\0') ++n;
  return Cp1252ToUtf8(std::string_view(bytes, n));
}

// A panel: white body, frame and a caption strip.
void Panel(const Rect& r, const char* caption) {
  Fill(r, ViewColours::kPanel);
  Frame(r, ViewColours::kFrame);
  Fill({r.x + 1, r.y + 1, r.w - 2, ViewLayout::kTitleHeight - 1}, 0xCFD8DC);
  Text(caption, r.x + 8, r.y + 16, 0x263238, 13, true);
}

// A part: a square of its kind's colour; a misplaced one gets a black cross.
void Part(const Rect& r, int32_t kind, bool misplaced) {
  if (r.w <= 0) return;
  Fill(r, KindColour(kind));
  Frame(r, 0x37474F);
  if (misplaced) {
    SetColour(ViewColours::kMisplacedMark);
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

void Header(const CellSnapshot& s) {
  const Rect& h = ViewLayout::kHeader;
  Fill(h, ViewColours::kHeader);
  Text("Simulated cell", 16, 24, 0xFFFFFF, 16, true);
  char clock[32];
  FormatClock(s.timeMs, clock, sizeof clock);
  char line[96];
  std::snprintf(line, sizeof line, "simulated time %s", clock);
  Text(line, 360, 24, 0xFFFFFF, 14);
  const char* state = s.running ? (s.paused ? "paused" : "running") : "idle";
  Text(state, 840, 24, s.running ? 0xA5D6A7 : 0xB0BEC5, 14, true);
}

void Conveyor(const CellSnapshot& s) {
  const Rect& c = ViewLayout::kConveyor;
  Panel(c, "Conveyor");
  const Rect& pick = ViewLayout::kPickStation;
  // The belt, running towards the pick station at its right end.
  Rect belt{c.x + 12, pick.y - 8, c.w - 24, pick.h + 16};
  Fill(belt, ViewColours::kBelt);
  SetColour(0x78909C);
  for (int x = belt.x + 14; x < pick.x - 12; x += 28) {
    fl_polygon(x, belt.y + 10, x + 10, belt.CenterY(), x, belt.y + belt.h - 10);
  }
  Frame({pick.x - 4, pick.y - 4, pick.w + 8, pick.h + 8}, 0xFFD54F);
  if (s.conveyorPart != 0) Part(pick, s.conveyorPart, false);
  char line[96];
  if (s.nextArrivalMs >= 0 && s.conveyorPart == 0) {
    std::snprintf(line, sizeof line, "next part in %.1f s",
                  SecondsUntil(s.nextArrivalMs, s.timeMs));
  } else if (s.nextArrivalMs < 0 && s.conveyorPart == 0) {
    std::snprintf(line, sizeof line, "no more parts");
  } else {
    std::snprintf(line, sizeof line, "part for pallet %d waiting", s.conveyorPart);
  }
  Text(line, c.x + 12, c.y + c.h - 8, 0x455A64, 12);
}

void Buffer(const CellSnapshot& s) {
  char caption[64];
  std::snprintf(caption, sizeof caption, "Buffer  %d / %d", s.bufferCount, s.bufferCapacity);
  Panel(ViewLayout::kBuffer, caption);
  int32_t capacity = s.bufferCapacity > CELLSIM_MAX_PLACES ? CELLSIM_MAX_PLACES : s.bufferCapacity;
  for (int32_t i = 0; i < capacity; ++i) {
    Rect slot = BufferSlot(s, i);
    if (i < s.bufferCount) {
      Part(slot, s.bufferKinds[i], false);
    } else {
      EmptySlot(slot);
    }
  }
}

struct Point {
  double x, y;
};

// A servo's position in degrees; one turn either way at most, so that the
// drawing's coordinates stay small whatever the snapshot says.
double Position(const CellSnapshot& s, int servo, double fallback) {
  if (servo < 0 || servo >= CELLSIM_MAX_SERVOS) return fallback;
  double p = s.servos[servo].position;
  return p < -360 ? -360 : (p > 360 ? 360 : p);
}

// The arm from the side (shoulder, elbow, wrist) and from above (base).
void Arm(const CellSnapshot& s) {
  const Rect& a = ViewLayout::kArm;
  Panel(a, "Arm");
  ArmServos roles = FindArmServos(s);
  double shoulder = Position(s, roles.shoulder, 0) * kPi / 180;
  double elbow = Position(s, roles.elbow, 90) * kPi / 180;
  double wrist = Position(s, roles.wrist, 0) * kPi / 180;
  double base = Position(s, roles.base, 0) * kPi / 180;
  double grip = Position(s, roles.gripper, 30);

  // Side view: shoulder 0 is upright, elbow bends the forearm forward from
  // the upper arm, the wrist pitches the hand from the forearm.
  Point root{a.x + 70.0, a.y + a.h - 44.0};
  Fill({a.x + 12, static_cast<int>(root.y) + 12, 210, 4}, 0x90A4AE);  // floor
  Fill({static_cast<int>(root.x) - 22, static_cast<int>(root.y), 44, 14}, 0x607D8B);
  double upper = shoulder;
  double fore = shoulder + elbow;
  double hand = fore + wrist;
  Point p1{root.x + 90 * std::sin(upper), root.y - 90 * std::cos(upper)};
  Point p2{p1.x + 80 * std::sin(fore), p1.y - 80 * std::cos(fore)};
  Point p3{p2.x + 28 * std::sin(hand), p2.y - 28 * std::cos(hand)};
  fl_line_style(FL_SOLID | FL_CAP_ROUND, 10);
  SetColour(0xFF8F00);
  fl_line(static_cast<int>(root.x), static_cast<int>(root.y), static_cast<int>(p1.x),
          static_cast<int>(p1.y));
  SetColour(0xFFB300);
  fl_line(static_cast<int>(p1.x), static_cast<int>(p1.y), static_cast<int>(p2.x),
          static_cast<int>(p2.y));
  fl_line_style(FL_SOLID | FL_CAP_ROUND, 6);
  SetColour(0x6D4C41);
  fl_line(static_cast<int>(p2.x), static_cast<int>(p2.y), static_cast<int>(p3.x),
          static_cast<int>(p3.y));
  fl_line_style(0);
  SetColour(0x37474F);
  for (const Point& j : {root, p1, p2}) {
    fl_pie(static_cast<int>(j.x) - 6, static_cast<int>(j.y) - 6, 12, 12, 0, 360);
  }
  // Jaws open with the gripper servo, across the hand's direction.
  double open = 4 + grip / 90.0 * 10;
  double nx = std::cos(hand), ny = std::sin(hand);
  double dx = std::sin(hand), dy = -std::cos(hand);
  SetColour(0x37474F);
  fl_line_style(FL_SOLID, 3);
  for (int side : {-1, 1}) {
    Point j0{p3.x + side * open * nx, p3.y + side * open * ny};
    Point j1{j0.x + 14 * dx, j0.y + 14 * dy};
    fl_line(static_cast<int>(j0.x), static_cast<int>(j0.y), static_cast<int>(j1.x),
            static_cast<int>(j1.y));
  }
  fl_line_style(0);
  if (s.gripperPart != 0) {
    Part({static_cast<int>(p3.x + 7 * dx) - 7, static_cast<int>(p3.y + 7 * dy) - 7, 14, 14},
         s.gripperPart, false);
  }

  // Top view: the base's rotation as a dial; the reach is the hand's
  // horizontal distance from the side view.
  Point centre{a.x + 262.0, a.y + 100.0};
  double radius = 62;
  SetColour(0xECEFF1);
  fl_pie(static_cast<int>(centre.x - radius), static_cast<int>(centre.y - radius),
         static_cast<int>(2 * radius), static_cast<int>(2 * radius), 0, 360);
  SetColour(ViewColours::kFrame);
  fl_arc(static_cast<int>(centre.x - radius), static_cast<int>(centre.y - radius),
         static_cast<int>(2 * radius), static_cast<int>(2 * radius), 0, 360);
  double reach = std::fabs(p3.x - root.x) / 198.0;
  if (reach > 1) reach = 1;
  double length = 16 + (radius - 20) * reach;
  Point tip{centre.x + length * std::sin(base), centre.y - length * std::cos(base)};
  fl_line_style(FL_SOLID | FL_CAP_ROUND, 8);
  SetColour(0xFFB300);
  fl_line(static_cast<int>(centre.x), static_cast<int>(centre.y), static_cast<int>(tip.x),
          static_cast<int>(tip.y));
  fl_line_style(0);
  SetColour(0x37474F);
  fl_pie(static_cast<int>(centre.x) - 8, static_cast<int>(centre.y) - 8, 16, 16, 0, 360);
  char line[96];
  std::snprintf(line, sizeof line, "base %d\xC2\xB0",
                roles.base >= 0 ? s.servos[roles.base].position : 0);
  Text(line, static_cast<int>(centre.x) - 26, static_cast<int>(centre.y + radius) + 16, 0x455A64,
       12);

  // Servo positions, and the fixed box of what the gripper holds.
  int count = s.servoCount > CELLSIM_MAX_SERVOS ? CELLSIM_MAX_SERVOS : s.servoCount;
  for (int i = 0; i < count; ++i) {
    const CellServo& v = s.servos[i];
    std::string name = Shown(v.name, sizeof v.name);
    if (v.target != v.position) {
      std::snprintf(line, sizeof line, "%s %d \xE2\x86\x92 %d", name.c_str(), v.position, v.target);
    } else {
      std::snprintf(line, sizeof line, "%s %d", name.c_str(), v.position);
    }
    Text(line, a.x + 12, a.y + 40 + 15 * i, 0x455A64, 11);
  }
  const Rect& box = ViewLayout::kGripperBox;
  Text("gripper", box.x - 56, box.y + 28, 0x455A64, 12);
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
    Fill({r.x + r.w - 30, r.y + 5, 20, 12}, KindColour(p + 1));
    int32_t capacity = pallet.capacity > CELLSIM_MAX_PLACES ? CELLSIM_MAX_PLACES : pallet.capacity;
    for (int32_t i = 0; i < capacity; ++i) {
      Rect slot = PalletSlot(s, p, i);
      if (i < pallet.count) {
        Part(slot, pallet.kinds[i], pallet.kinds[i] != p + 1);
      } else {
        EmptySlot(slot);
      }
    }
    Rect bar = PalletFillBar(p);
    Fill(bar, ViewColours::kEmptySlot);
    if (capacity > 0) {
      int count = pallet.count > capacity ? capacity : (pallet.count < 0 ? 0 : pallet.count);
      Fill({bar.x, bar.y, bar.w * count / capacity, bar.h}, KindColour(p + 1));
    }
    Frame(bar, ViewColours::kFrame);
    if (pallet.awaitingReplacement) {
      char line[64];
      std::snprintf(line, sizeof line, "replaced in %.1f s",
                    SecondsUntil(pallet.replaceAtMs, s.timeMs));
      Text(line, r.x + r.w - 120, r.y + r.h - 26, 0x455A64, 11);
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
  Text(line, x + 18, y, 0x263238, 13, !s.eiResponding);
  y += 24;
  std::string macro = Shown(s.macro, sizeof s.macro);
  std::snprintf(line, sizeof line, "macro %s", macro.empty() ? "-" : macro.c_str());
  Text(line, x, y, 0x263238, 13, true);
  y += 18;
  if (s.line > 0) {
    std::snprintf(line, sizeof line, "line %d, %s", s.line,
                  s.running ? (s.paused ? "paused" : "running") : "ended");
  } else {
    std::snprintf(line, sizeof line, "%s", s.running ? "running" : "no macro running");
  }
  Text(line, x, y, 0x455A64, 12);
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
    Text(rows[i].name, x, y, 0x455A64, 12);
    Text(rows[i].value, x + 120, y, i == 2 && c.misplaced > 0 ? 0xC62828 : 0x263238, 13, true);
    y += 18;
  }
  if (s.faultLatched || s.syntaxError) {
    y += 6;
    std::string fault = s.faultLatched ? Shown(s.faultText, sizeof s.faultText)
                                       : std::string("syntax error in the script");
    SetColour(0xC62828);
    fl_font(FL_HELVETICA, 11);
    fl_draw(fault.c_str(), x, y - 10, r.w - 24, r.y + r.h - y,
            static_cast<Fl_Align>(FL_ALIGN_TOP_LEFT | FL_ALIGN_WRAP | FL_ALIGN_CLIP), nullptr, 0);
  }
}

void Switches(const CellSnapshot& s) {
  const Rect& r = ViewLayout::kSwitches;
  Fill(r, ViewColours::kPanel);
  Frame(r, ViewColours::kFrame);
  for (int i = 0; i < CELLSIM_SWITCH_COUNT; ++i) {
    Rect lamp = SwitchLamp(i);
    SetColour(s.switches[i] ? 0xFFC107 : 0xCFD8DC);
    fl_pie(lamp.x, lamp.y, lamp.w, lamp.h, 0, 360);
    SetColour(0x607D8B);
    fl_arc(lamp.x, lamp.y, lamp.w, lamp.h, 0, 360);
    char label[32];
    std::snprintf(label, sizeof label, "switch %d", i + 1);
    Text(label, lamp.x + lamp.w + 8, lamp.CenterY() + 5, 0x263238, 13);
  }
}

}  // namespace

void DrawCellView(const CellSnapshot& s) {
  Fill({0, 0, ViewLayout::kWidth, ViewLayout::kHeight}, ViewColours::kBackground);
  Header(s);
  if (!s.configured) {
    Text("The simulated cell has no configuration loaded yet.", 40, 120, 0x455A64, 16);
    return;
  }
  Conveyor(s);
  Buffer(s);
  Arm(s);
  CellPanel(s);
  Pallets(s);
  Switches(s);
}

void DrawWaitingView(const char* headline, const char* detail) {
  Fill({0, 0, ViewLayout::kWidth, ViewLayout::kHeight}, ViewColours::kBackground);
  Fill(ViewLayout::kHeader, ViewColours::kHeader);
  Text("Simulated cell", 16, 24, 0xFFFFFF, 16, true);
  Text(headline, 40, 260, 0x263238, 20, true);
  Text(detail, 40, 292, 0x546E7A, 14);
}
