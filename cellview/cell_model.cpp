#include "cellview/cell_model.h"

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
