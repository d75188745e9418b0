#include "cellview/cell_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The snapshot comes from another process and is read as it is found: any
// count, index, time or text in it may be out of range. Every value is
// bounded before it indexes, and times are never subtracted as int64_t.

namespace {

int32_t Places(int32_t capacity) {
  return capacity > CELLSIM_MAX_PLACES ? CELLSIM_MAX_PLACES : capacity;
}

int32_t Saturated(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// b - a for a <= b, exact over the whole int64_t range.
uint64_t Distance(int64_t a, int64_t b) {
  return static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

uint32_t KindColour(int32_t kind) {
  return kind >= 1 && kind <= 3 ? ViewColours::kKinds[kind] : ViewColours::kKinds[0];
}

Rect SlotRect(const Rect& area, int32_t capacity, int32_t index) {
  if (capacity <= 0 || index < 0 || index >= capacity || area.w <= 0 || area.h <= 0) {
    return {area.x, area.y, 0, 0};
  }
  // As many columns as keep the cells closest to square.
  int cols =
      static_cast<int>(std::ceil(std::sqrt(static_cast<double>(capacity) * area.w / area.h)));
  if (cols < 1) cols = 1;
  if (cols > capacity) cols = capacity;
  int rows = capacity / cols + (capacity % cols != 0);
  int cell = area.w / cols < area.h / rows ? area.w / cols : area.h / rows;
  int side = cell - ViewLayout::kSlotGap;
  if (side < 2) side = cell > 2 ? cell - 1 : 1;
  // The grid is centred in the area.
  int left = area.x + (area.w - cols * cell) / 2;
  int top = area.y + (area.h - rows * cell) / 2;
  int col = index % cols;
  int row = index / cols;
  int offset = (cell - side) / 2;
  return {left + col * cell + offset, top + row * cell + offset, side, side};
}

Rect BufferSlotsArea() {
  const Rect& b = ViewLayout::kBuffer;
  return {b.x + 8, b.y + ViewLayout::kTitleHeight + 4, b.w - 16,
          b.h - ViewLayout::kTitleHeight - 8};
}

Rect PalletSlotsArea(int pallet) {
  const Rect& p = ViewLayout::kPallets[pallet];
  return {p.x + 8, p.y + ViewLayout::kTitleHeight + 4, p.w - 16,
          p.h - ViewLayout::kTitleHeight - ViewLayout::kFillBarHeight - 16};
}

Rect PalletFillBar(int pallet) {
  const Rect& p = ViewLayout::kPallets[pallet];
  return {p.x + 8, p.y + p.h - ViewLayout::kFillBarHeight - 6, p.w - 16,
          ViewLayout::kFillBarHeight};
}

Rect BufferSlot(const CellSnapshot& s, int32_t index) {
  return SlotRect(BufferSlotsArea(), Places(s.bufferCapacity), index);
}

Rect PalletSlot(const CellSnapshot& s, int pallet, int32_t index) {
  if (pallet < 0 || pallet > 2) return {0, 0, 0, 0};
  return SlotRect(PalletSlotsArea(pallet), Places(s.pallets[pallet].capacity), index);
}

Rect SwitchLamp(int n) {
  const Rect& r = ViewLayout::kSwitches;
  int step = r.w / CELLSIM_SWITCH_COUNT;
  return {r.x + n * step + 10, r.y + (r.h - 20) / 2, 20, 20};
}

CellCounters CountParts(const CellSnapshot& s) {
  // Summed in 64 bits and shown saturated; a negative count counts as none.
  const auto count = [](int32_t n) { return n < 0 ? int64_t{0} : int64_t{n}; };
  int64_t onPallets = 0;
  int64_t sorted = count(s.shippedCorrect);
  int64_t misplaced = count(s.shippedMisplaced);
  for (const CellPallet& p : s.pallets) {
    int64_t here = count(p.count);
    int64_t wrong = count(p.misplaced) > here ? here : count(p.misplaced);
    onPallets += here;
    sorted += here - wrong;
    misplaced += wrong;
  }
  CellCounters c{};
  c.delivered = s.partsDelivered;
  c.planned = s.partsPlanned;
  c.sorted = Saturated(sorted);
  c.misplaced = Saturated(misplaced);
  c.onPallets = Saturated(onPallets);
  double placed = static_cast<double>(sorted + misplaced);
  c.partsPerHour = s.timeMs > 0 ? placed * 3600000.0 / static_cast<double>(s.timeMs) : 0.0;
  return c;
}

double SecondsUntil(int64_t atMs, int64_t nowMs) {
  return atMs > nowMs ? static_cast<double>(Distance(nowMs, atMs)) / 1000.0 : 0.0;
}

namespace {

int ServoNamed(const CellSnapshot& s, const char* const* names) {
  int count = s.servoCount < 0
                  ? 0
                  : (s.servoCount > CELLSIM_MAX_SERVOS ? CELLSIM_MAX_SERVOS : s.servoCount);
  for (; *names != nullptr; ++names) {
    for (int i = 0; i < count; ++i) {
      if (strncmp(s.servos[i].name, *names, CELLSIM_NAME_SIZE) == 0) return i;
    }
  }
  return -1;
}

}  // namespace

ArmServos FindArmServos(const CellSnapshot& s) {
  static const char* const kBase[] = {"base", "waist", nullptr};
  static const char* const kShoulder[] = {"shoulder", nullptr};
  static const char* const kElbow[] = {"elbow", nullptr};
  static const char* const kWrist[] = {"wrist_pitch", "wrist", nullptr};
  static const char* const kGripper[] = {"gripper", "grip", "claw", nullptr};
  ArmServos a{ServoNamed(s, kBase), ServoNamed(s, kShoulder), ServoNamed(s, kElbow),
              ServoNamed(s, kWrist), ServoNamed(s, kGripper)};
  // Unnamed arms: the usual order base, shoulder, elbow, wrist, ..., gripper last.
  int count = s.servoCount < 0
                  ? 0
                  : (s.servoCount > CELLSIM_MAX_SERVOS ? CELLSIM_MAX_SERVOS : s.servoCount);
  if (a.base < 0 && a.shoulder < 0 && a.elbow < 0) {
    if (count > 0) a.base = 0;
    if (count > 1) a.shoulder = 1;
    if (count > 2) a.elbow = 2;
    if (count > 3) a.wrist = 3;
    if (count > 4 && a.gripper < 0) a.gripper = count - 1;
  }
  return a;
}

namespace {

int ServoCount(const CellSnapshot& s) {
  return s.servoCount < 0 ? 0
                          : (s.servoCount > CELLSIM_MAX_SERVOS ? CELLSIM_MAX_SERVOS : s.servoCount);
}

bool InMove(const CellServo& v) {
  return v.moveEndMs > v.moveStartMs && v.startPosition != v.target;
}

}  // namespace

int64_t EstimateSimulatedTime(const CellSnapshot& s, double elapsedHostMs) {
  // The snapshot comes from another process: a scale that is not a plain
  // positive number, or a jump beyond a day, is not extrapolated.
  constexpr double kMaxAheadMs = 24.0 * 3600 * 1000;
  if (!s.timeRunning || !(s.timeScale > 0) || !(elapsedHostMs > 0)) return s.timeMs;
  double ahead = elapsedHostMs * s.timeScale;
  if (!(ahead < kMaxAheadMs) || s.timeMs > INT64_MAX - static_cast<int64_t>(kMaxAheadMs)) {
    return s.timeMs;
  }
  return s.timeMs + static_cast<int64_t>(ahead);
}

int32_t ServoPositionAt(const CellSnapshot& s, int servo, int64_t t) {
  if (servo < 0 || servo >= ServoCount(s)) return 0;
  const CellServo& v = s.servos[servo];
  if (!s.timeRunning || !InMove(v)) return v.position;
  if (t <= v.moveStartMs) return v.startPosition;
  if (t >= v.moveEndMs) return v.target;
  // Same rounding as the library (towards the start), exact for any real
  // move; a move longer than about 24 days is worked out in floating point.
  // Here moveStartMs < t < moveEndMs, so both distances are positive and
  // exact in 64 unsigned bits whatever the times are.
  uint64_t done = Distance(v.moveStartMs, t);
  uint64_t duration = Distance(v.moveStartMs, v.moveEndMs);
  int64_t span = int64_t{v.target} - v.startPosition;
  if (duration < (uint64_t{1} << 31)) {
    return static_cast<int32_t>(v.startPosition +
                                span * static_cast<int64_t>(done) / static_cast<int64_t>(duration));
  }
  double part = static_cast<double>(done) / static_cast<double>(duration);
  if (part > 1) part = 1;
  return static_cast<int32_t>(v.startPosition + std::trunc(static_cast<double>(span) * part));
}

bool AdvanceEstimate(const CellSnapshot& fresh, double elapsedHostMs, CellSnapshot& shown) {
  int64_t now = EstimateSimulatedTime(fresh, elapsedHostMs);
  bool changed = false;
  bool moving = false;
  int count = ServoCount(fresh);
  for (int i = 0; i < count; ++i) {
    int32_t p = ServoPositionAt(fresh, i, now);
    if (p != shown.servos[i].position) changed = true;
    shown.servos[i].position = p;
    const CellServo& v = fresh.servos[i];
    if (fresh.timeRunning && InMove(v) && now < v.moveEndMs) moving = true;
  }
  if (moving && now != shown.timeMs) changed = true;
  // The clock stands while nothing moves, so an idle cell is never redrawn.
  if (moving || changed) shown.timeMs = now;
  return changed;
}

void FormatClock(int64_t ms, char* out, size_t size) {
  if (size == 0) return;
  if (ms < 0) ms = 0;
  long long tenths = static_cast<long long>(ms / 100);
  long long seconds = tenths / 10;
  std::snprintf(out, size, "%02lld:%02lld:%02lld.%lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60, tenths % 10);
}

void CellStateText(const CellSnapshot& s, double quietMs, const char* since, char* out,
                   size_t size) {
  if (size == 0) return;
  if (quietMs >= kQuietAfterMs && s.configured) {
    std::snprintf(out, size, "no calls from the panel since %s", since);
    return;
  }
  std::snprintf(out, size, "%s", s.running ? (s.paused ? "paused" : "running") : "idle");
}

bool EiPromptText(const CellSnapshot& s, char* first, char* second, size_t size) {
  if (size == 0) return false;
  first[0] = second[0] = '\0';
  if (!s.configured || !s.eiPresent || s.eiResponding) return false;
  if (s.hostPollsMacro == 1) {
    std::snprintf(first, size, "prompt: the sort cycle's");
    std::snprintf(second, size, "Cancel ends the cycle");
    return true;
  }
  if (s.hostSwitch >= 1 && s.hostSwitch <= CELLSIM_SWITCH_COUNT) {
    std::snprintf(first, size, "prompt: switch %d's reading", s.hostSwitch);
    std::snprintf(second, size, "Cancel gives up switch %d", s.hostSwitch);
    return true;
  }
  return false;
}

Rect ArmSideArea() {
  const Rect& a = ViewLayout::kArm;
  return {a.x + 12, a.y + ViewLayout::kTitleHeight + 6, 200, a.h - ViewLayout::kTitleHeight - 38};
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUpper = 90, kFore = 80, kHand = 28;  // link lengths in pixels

// A servo's position in degrees; one turn either way at most, so that the
// drawing's coordinates stay small whatever the snapshot says.
double Degrees(const CellSnapshot& s, int servo, double fallback) {
  if (servo < 0 || servo >= ServoCount(s)) return fallback;
  double p = s.servos[servo].position;
  return p < -360 ? -360 : (p > 360 ? 360 : p);
}

ArmPoint Inside(ArmPoint p, const Rect& area, double margin) {
  double left = area.x + margin, right = area.x + area.w - margin;
  double top = area.y + margin, bottom = area.y + area.h - margin;
  return {p.x < left ? left : (p.x > right ? right : p.x),
          p.y < top ? top : (p.y > bottom ? bottom : p.y)};
}

}  // namespace

ArmSide ArmSideView(const CellSnapshot& s) {
  ArmServos roles = FindArmServos(s);
  // Shoulder 0 is upright, the elbow bends the forearm forward from the
  // upper arm, the wrist pitches the hand from the forearm.
  double upper = Degrees(s, roles.shoulder, 0) * kPi / 180;
  double fore = upper + Degrees(s, roles.elbow, 90) * kPi / 180;
  double hand = fore + Degrees(s, roles.wrist, 0) * kPi / 180;
  double grip = Degrees(s, roles.gripper, 30);
  Rect area = ArmSideArea();
  ArmPoint root{area.x + 58.0, area.y + area.h - 12.0};
  ArmPoint p1{root.x + kUpper * std::sin(upper), root.y - kUpper * std::cos(upper)};
  ArmPoint p2{p1.x + kFore * std::sin(fore), p1.y - kFore * std::cos(fore)};
  ArmPoint p3{p2.x + kHand * std::sin(hand), p2.y - kHand * std::cos(hand)};
  ArmSide side{};
  side.reach = std::fabs(p3.x - root.x) / (kUpper + kFore + kHand);
  if (side.reach > 1) side.reach = 1;
  const double margin = kArmStroke / 2.0 + 1;
  side.joints[0] = root;
  side.joints[1] = Inside(p1, area, margin);
  side.joints[2] = Inside(p2, area, margin);
  side.joints[3] = Inside(p3, area, margin);
  // Jaws open with the gripper servo, across the hand's direction.
  ArmPoint end = side.joints[3];
  double open = 4 + grip / 90.0 * 10;
  double nx = std::cos(hand), ny = std::sin(hand);
  double dx = std::sin(hand), dy = -std::cos(hand);
  for (int j = 0; j < 2; ++j) {
    int sign = j == 0 ? -1 : 1;
    ArmPoint j0{end.x + sign * open * nx, end.y + sign * open * ny};
    side.jaws[j][0] = Inside(j0, area, 2);
    side.jaws[j][1] = Inside({j0.x + 14 * dx, j0.y + 14 * dy}, area, 2);
  }
  side.held = Inside({end.x + 7 * dx, end.y + 7 * dy}, area, 8);
  return side;
}

Rect PlaceBeside(const Rect& screen, const Rect& avoid, int width, int height, int gap) {
  if (width <= 0 || height <= 0) return {0, 0, 0, 0};
  const int right = screen.x + screen.w, bottom = screen.y + screen.h;
  // Room on each side, in the order taken when two fit equally well.
  struct Side {
    int w, h;  // the room
    char where;
  } sides[] = {
      {right - (avoid.x + avoid.w) - gap, screen.h, 'r'},
      {avoid.x - screen.x - gap, screen.h, 'l'},
      {screen.w, bottom - (avoid.y + avoid.h) - gap, 'b'},
      {screen.w, avoid.y - screen.y - gap, 'a'},
  };
  double best = 0;
  char where = 0;
  for (const Side& side : sides) {
    if (side.w <= 0 || side.h <= 0) continue;
    double scale =
        std::min({1.0, static_cast<double>(side.w) / width, static_cast<double>(side.h) / height});
    if (scale > best + 1e-9) {
      best = scale;
      where = side.where;
    }
  }
  int w = static_cast<int>(width * best), h = static_cast<int>(height * best);
  if (w < 1 || h < 1) return {0, 0, 0, 0};
  const auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  // Beside it level with its top, above or below it centred on it; kept on
  // the screen.
  int x = clamp(avoid.CenterX() - w / 2, screen.x, right - w);
  int y = clamp(avoid.y, screen.y, bottom - h);
  switch (where) {
    case 'r':
      x = avoid.x + avoid.w + gap;
      break;
    case 'l':
      x = avoid.x - gap - w;
      break;
    case 'b':
      y = avoid.y + avoid.h + gap;
      break;
    default:
      y = avoid.y - gap - h;
      break;
  }
  return {x, y, w, h};
}

void LoadedFileText(const char* label, const char* path, size_t pathSize, char* out, size_t size) {
  if (size == 0) return;
  const size_t n = strnlen(path, pathSize);
  const char* end = path + n;
  const char* slash = nullptr;
  for (const char* p = path; p < end; ++p)
    if (*p == '/') slash = p;
  const int length = static_cast<int>(n);
  if (n == 0) {
    std::snprintf(out, size, "%s -", label);
  } else if (slash == nullptr || slash + 1 == end) {
    std::snprintf(out, size, "%s %.*s", label, length, path);
  } else {
    const int folder = slash == path ? 1 : static_cast<int>(slash - path);  // "/" stays
    std::snprintf(out, size, "%s %.*s in %.*s", label, static_cast<int>(end - slash - 1), slash + 1,
                  folder, path);
  }
}
