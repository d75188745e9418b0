// What the live view shows, worked out from one snapshot without drawing:
// the region layout, the slot of every part, the counters and the texts.
// Kept apart from the drawing so that tests can find any part's pixels.
#pragma once

#include <stdint.h>

#include <cstddef>

#include "cellsim/cellsim_api.h"

struct Rect {
  int x, y, w, h;
  int CenterX() const { return x + w / 2; }
  int CenterY() const { return y + h / 2; }
};

// Fixed window regions, in window pixels.
struct ViewLayout {
  static constexpr int kWidth = 920;
  static constexpr int kHeight = 600;
  static constexpr Rect kHeader{0, 0, 920, 36};
  static constexpr Rect kConveyor{16, 48, 300, 116};
  // The part at the pick station, at the belt's downstream end.
  static constexpr Rect kPickStation{248, 86, 48, 48};
  static constexpr Rect kBuffer{16, 176, 300, 156};
  static constexpr Rect kArm{328, 48, 336, 284};
  // What the gripper holds, shown also in a fixed box of the arm panel.
  static constexpr Rect kGripperBox{600, 268, 48, 48};
  static constexpr Rect kStatus{676, 48, 228, 284};
  static constexpr Rect kPallets[3] = {
      {16, 344, 288, 184}, {316, 344, 288, 184}, {616, 344, 288, 184}};
  static constexpr Rect kSwitches{16, 536, 888, 36};
  // The configuration's and the script's files, one line under the switches.
  static constexpr Rect kFiles{16, 578, 888, 18};
  static constexpr int kTitleHeight = 22;    // caption strip of every panel
  static constexpr int kFillBarHeight = 14;  // bottom strip of a pallet panel
  static constexpr int kSlotGap = 6;
};

// Colours as 0xRRGGBB.
struct ViewColours {
  static constexpr uint32_t kBackground = 0xECEFF1;
  static constexpr uint32_t kPanel = 0xFFFFFF;
  static constexpr uint32_t kFrame = 0x90A4AE;
  static constexpr uint32_t kHeader = 0x263238;
  static constexpr uint32_t kEmptySlot = 0xDDE3E6;
  static constexpr uint32_t kMisplacedMark = 0x000000;
  static constexpr uint32_t kBelt = 0x546E7A;
  static constexpr uint32_t kKinds[4] = {0x9E9E9E, 0xE04848, 0x3DAE50, 0x3F6FD8};
};

// Colour of a part of that kind (1 to 3); grey for anything else.
uint32_t KindColour(int32_t kind);

// Square of the index-th place (0-based, in placing order) in a grid of
// capacity places laid out to fill the area. Empty when index is outside.
Rect SlotRect(const Rect& area, int32_t capacity, int32_t index);
// The area of a panel below its caption strip (and, for pallets, above the
// fill bar) where its places go.
Rect BufferSlotsArea();
Rect PalletSlotsArea(int pallet);  // 0, 1 or 2
Rect PalletFillBar(int pallet);
// Place rects as the view draws them: at most CELLSIM_MAX_PLACES places,
// whatever capacity the snapshot claims.
Rect BufferSlot(const CellSnapshot& s, int32_t index);
Rect PalletSlot(const CellSnapshot& s, int pallet, int32_t index);
// Lamp of switch n (0-based) in the switch strip.
Rect SwitchLamp(int n);

struct CellCounters {
  int32_t delivered;
  int32_t planned;
  int32_t sorted;       // on the right pallet, now or shipped
  int32_t misplaced;    // on another pallet, now or shipped
  int32_t onPallets;    // parts on the three pallets now
  double partsPerHour;  // parts placed on pallets per simulated hour
};
// Sums saturate; negative counts in the snapshot count as none.
CellCounters CountParts(const CellSnapshot& s);

// Seconds from nowMs until atMs, 0 when it is not later; exact to the
// millisecond over the whole range of the snapshot's times.
double SecondsUntil(int64_t atMs, int64_t nowMs);

// The roles of the arm's servos, found by name, else by position.
struct ArmServos {
  int base, shoulder, elbow, wrist, gripper;  // index into servos, -1 none
};
ArmServos FindArmServos(const CellSnapshot& s);

// Motion between snapshots. The library publishes only when it is called,
// so the view estimates the present from the last snapshot: simulated time
// goes on at the snapshot's time scale while its timeRunning flag is 1, and
// every servo follows its move from start to target, never past its end.

// Simulated time elapsedHostMs after the snapshot was read; its own time
// when time does not run by itself (or the scale is not usable).
int64_t EstimateSimulatedTime(const CellSnapshot& s, double elapsedHostMs);
// Where servo i (0-based) is at simulated time t: linear from startPosition
// at moveStartMs to target at moveEndMs, clamped to the move. The
// snapshot's own position when timeRunning is 0 or the servo is not moving.
int32_t ServoPositionAt(const CellSnapshot& s, int servo, int64_t t);
// Brings shown, a copy of fresh, to elapsedHostMs after fresh was read: its
// time and the servos' positions. True when the arm or the clock must be
// drawn again: a position changed, or a servo is still mid-move and the
// time moved. Nothing changes while no servo moves.
bool AdvanceEstimate(const CellSnapshot& fresh, double elapsedHostMs, CellSnapshot& shown);

// The line that tells a file the cell read (path, a field of pathSize bytes
// of the snapshot, NUL-terminated within it): "label NAME in FOLDER", its
// name first so that a line cut at the end keeps it; "label NAME" for a path
// without a folder, "label -" for none.
void LoadedFileText(const char* label, const char* path, size_t pathSize, char* out, size_t size);

// "hh:mm:ss.t" of a simulated time; negative times count as 0.
void FormatClock(int64_t ms, char* out, size_t size);

// The library brings the cell up to the present only when it is called, so
// while the panel makes no calls (it has ended its cycle and waits) the cell
// stands still. Host milliseconds after the latest call from which the view
// says so: past three of the panel's half-second polls.
inline constexpr double kQuietAfterMs = 2000;
// The header's word for the cell: "running", "paused" or "idle"; once the
// library has had no call for kQuietAfterMs (quietMs; negative when not
// known), "no calls from the panel since " and since, the host's time of day
// of the latest call.
void CellStateText(const CellSnapshot& s, double quietMs, const char* since, char* out,
                   size_t size);

// While the Ei does not respond, which of the panel's two Ei prompts (the
// same text, caption and buttons) it shows, told by where it was waiting
// (the snapshot's hostSwitch and hostPollsMacro), in two lines: "prompt:
// switch 3's reading" and "Cancel gives up switch 3", or "prompt: the sort
// cycle's" and "Cancel ends the cycle". False (and the lines empty) while
// the Ei responds, without one, or before the panel has read a switch or
// started a macro.
bool EiPromptText(const CellSnapshot& s, char* first, char* second, size_t size);

// The side view of the arm, in window pixels: shoulder, elbow, wrist and the
// hand's end, the two jaws (root and tip each) and the centre of a held part.
// Every point lies in ArmSideArea, on or above its floor, whatever the
// servos say: a pose that would reach through the floor or out of the panel
// is drawn against them.
struct ArmPoint {
  double x, y;
};
struct ArmSide {
  ArmPoint joints[4];
  ArmPoint jaws[2][2];
  ArmPoint held;
  double reach;  // the hand's horizontal distance from the shoulder, 0 to 1 of the arm's length
};
// Where the side view is drawn; its bottom edge is the floor. The arm's
// strokes are up to kArmStroke pixels wide, so points keep that far inside.
Rect ArmSideArea();
inline constexpr int kArmStroke = 10;
ArmSide ArmSideView(const CellSnapshot& s);

// Where the view's window goes on a screen (its work area, screen) beside a
// window that it must not cover (avoid), keeping its proportions: to the
// right or left of it when the view fits there whole, else below or above it,
// else on the side with the most room; shrunk as far as it must be, never
// enlarged. The result lies on the screen, gap pixels clear of avoid. Empty
// (w 0) when there is no room on any side.
Rect PlaceBeside(const Rect& screen, const Rect& avoid, int width, int height, int gap);
