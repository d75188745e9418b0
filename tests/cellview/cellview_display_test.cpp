// The live view, trovik-view, on a private Xvfb: it waits for the view, draws a known
// snapshot into the regions of its fixed layout, follows changes, survives
// the view going away and coming back, and shows a real simulated run.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cellview/cell_model.h"
#include "tests/cellview/sim_driver.h"
#include "tests/cellview/view_fixture.h"
#include "tests/platform/x11_harness.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

const char* const kTitle = "Trovik cell view";

// The window's pixels as 0xRRGGBB.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
    return pixels[static_cast<size_t>(y) * width + x];
  }
  uint32_t Centre(const Rect& r) const { return At(r.CenterX(), r.CenterY()); }
};

int Shift(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

bool Grab(Window window, Image& image) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XWindowAttributes a;
  bool ok = false;
  if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable) {
    XImage* x = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (x != nullptr) {
      image.width = a.width;
      image.height = a.height;
      image.pixels.assign(static_cast<size_t>(a.width) * a.height, 0);
      int rs = Shift(x->red_mask), gs = Shift(x->green_mask), bs = Shift(x->blue_mask);
      for (int y = 0; y < a.height; ++y) {
        for (int px = 0; px < a.width; ++px) {
          unsigned long p = XGetPixel(x, px, y);
          uint32_t r = (p & x->red_mask) >> rs, g = (p & x->green_mask) >> gs,
                   b = (p & x->blue_mask) >> bs;
          image.pixels[static_cast<size_t>(y) * a.width + px] = (r << 16) | (g << 8) | b;
        }
      }
      XDestroyImage(x);
      ok = true;
    }
  }
  XCloseDisplay(display);
  return ok;
}

// Grabs until the check passes or the time is up; the last image stays in
// image for the assertions that explain a failure.
bool WaitFor(Window window, Image& image, const std::function<bool(const Image&)>& check,
             std::chrono::milliseconds timeout = 8s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (Grab(window, image) && check(image)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string Hex(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

// A trovik-view process, ended with the test.
class Viewer {
 public:
  explicit Viewer(const std::string& name, std::vector<std::string> options = {}) {
    std::string path = CELLVIEW_BINARY;
    std::vector<std::string> args = {path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Viewer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() {
    if (pid_ <= 0) return false;
    return waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  Window WaitForWindow() { return pid_ > 0 ? FindWindowByTitle(kTitle, 10000) : 0; }

 private:
  pid_t pid_ = -1;
};

// Pixels that tell the screens apart: on the waiting screen the pallet
// regions are plain background.
bool ShowsWaiting(const Image& image) {
  return image.Centre(PalletSlotsArea(1)) == ViewColours::kBackground &&
         image.Centre(ViewLayout::kPickStation) == ViewColours::kBackground;
}

bool SameRows(const Image& a, const Image& b, int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    for (int x = 40; x < ViewLayout::kWidth; ++x) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

// The waiting screen's second line, the reason it waits: its pixels tell a
// missing view from one that is there but not of this layout.
bool SameReason(const Image& a, const Image& b) {
  return SameRows(a, b, 272, 300);
}

// Its headline: waiting for the cell, or the cell has ended.
bool SameHeadline(const Image& a, const Image& b) {
  return SameRows(a, b, 236, 268);
}

// Whether the header's state is drawn in its warning colour, as it is when
// the panel has stopped calling.
bool HeaderWarns(const Image& image) {
  const Rect& h = ViewLayout::kHeader;
  for (int y = h.y; y < h.y + h.h; ++y) {
    for (int x = h.w / 2; x < h.w; ++x) {
      if (image.At(x, y) == 0xFFD54Fu) return true;
    }
  }
  return false;
}

// Pixels of r in the image that are not of colour rgb, as "x,y=RRGGBB" for
// the first few; empty when r is all that colour.
std::string NotAll(const Image& image, const Rect& r, uint32_t rgb) {
  std::string found;
  int count = 0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      if (image.At(x, y) == rgb) continue;
      if (++count <= 4)
        found += std::to_string(x) + "," + std::to_string(y) + "=" + Hex(image.At(x, y)) + " ";
    }
  }
  return count == 0 ? "" : std::to_string(count) + " pixels: " + found;
}

// The background between the panels and along the window's edges: nothing
// the view draws for a panel may reach it.
const Rect kGutters[] = {
    {ViewLayout::kConveyor.x + ViewLayout::kConveyor.w + 1, 48,
     ViewLayout::kArm.x - ViewLayout::kConveyor.x - ViewLayout::kConveyor.w - 2, 284},
    {ViewLayout::kArm.x + ViewLayout::kArm.w + 1, 48,
     ViewLayout::kStatus.x - ViewLayout::kArm.x - ViewLayout::kArm.w - 2, 284},
    {ViewLayout::kStatus.x + ViewLayout::kStatus.w + 1, ViewLayout::kHeader.h,
     ViewLayout::kWidth - ViewLayout::kStatus.x - ViewLayout::kStatus.w - 1,
     ViewLayout::kHeight - ViewLayout::kHeader.h},
    {0, ViewLayout::kHeader.h, ViewLayout::kConveyor.x - 1,
     ViewLayout::kHeight - ViewLayout::kHeader.h},
    {16, 333, 888, 10},  // between the upper panels and the pallets
    {16, ViewLayout::kPallets[0].y + ViewLayout::kPallets[0].h + 1, 888,
     ViewLayout::kSwitches.y - ViewLayout::kPallets[0].y - ViewLayout::kPallets[0].h - 2},
    // between the switches and the files line, and below that line
    {16, ViewLayout::kSwitches.y + ViewLayout::kSwitches.h + 1, 888,
     ViewLayout::kFiles.y - ViewLayout::kSwitches.y - ViewLayout::kSwitches.h - 2},
    {16, ViewLayout::kFiles.y + ViewLayout::kFiles.h, 888,
     ViewLayout::kHeight - ViewLayout::kFiles.y - ViewLayout::kFiles.h},
};

bool ShowsCell(const Image& image) {
  return image.At(ViewLayout::kPallets[1].x + 4, ViewLayout::kPallets[1].y + 40) ==
         ViewColours::kPanel;
}

// Publishes s with its switch lamps showing number, and waits until the
// viewer has drawn that very snapshot.
bool PublishNumbered(TestView& view, CellSnapshot& s, int number, Window window, Image& image) {
  for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) s.switches[n] = (number >> n) & 1;
  view.Publish(s);
  return WaitFor(window, image, [&](const Image& i) {
    if (!ShowsCell(i)) return false;
    for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) {
      if (i.Centre(SwitchLamp(n)) != (s.switches[n] ? 0xFFC107u : 0xCFD8DCu)) return false;
    }
    return true;
  });
}

class CellviewDisplay : public ::testing::Test {
 protected:
  TestView view_{TestViewName("display")};
};

TEST_F(CellviewDisplay, WaitsThenDrawsEveryPartOfAKnownSnapshotInItsRegion) {
  Viewer viewer(view_.Name());
  Window window = viewer.WaitForWindow();
  ASSERT_NE(window, 0u);
  Image image;
  ASSERT_TRUE(WaitFor(window, image, ShowsWaiting));
  EXPECT_EQ(image.width, ViewLayout::kWidth);
  EXPECT_EQ(image.height, ViewLayout::kHeight);

  CellSnapshot s = SampleSnapshot();
  ASSERT_TRUE(view_.Create());
  view_.Publish(s);
  ASSERT_TRUE(WaitFor(window, image, ShowsCell));
  const uint32_t red = ViewColours::kKinds[1], green = ViewColours::kKinds[2],
                 blue = ViewColours::kKinds[3];
  // Pallet 2: four parts of its own kind, then a misplaced part for pallet 1
  // marked with a cross, then empty places.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 1, i))), Hex(green)) << i;
  Rect wrong = PalletSlot(s, 1, 4);
  EXPECT_EQ(Hex(image.Centre(wrong)), Hex(ViewColours::kMisplacedMark));
  EXPECT_EQ(Hex(image.At(wrong.CenterX(), wrong.y + 4)), Hex(red));
  EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 1, 5))), Hex(ViewColours::kEmptySlot));
  // The right parts carry no mark.
  EXPECT_EQ(Hex(image.At(PalletSlot(s, 1, 0).CenterX(), PalletSlot(s, 1, 0).y + 4)), Hex(green));
  // Pallet 1: three of eight; pallet 3 full.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 0, i))), Hex(red));
  EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 0, 3))), Hex(ViewColours::kEmptySlot));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 2, i))), Hex(blue));
  // Fill bars against capacity: pallet 3 filled to its end, pallet 1 to 3/8.
  Rect bar3 = PalletFillBar(2);
  EXPECT_EQ(Hex(image.At(bar3.x + bar3.w - 3, bar3.CenterY())), Hex(blue));
  Rect bar1 = PalletFillBar(0);
  EXPECT_EQ(Hex(image.At(bar1.x + bar1.w * 3 / 8 - 3, bar1.CenterY())), Hex(red));
  EXPECT_EQ(Hex(image.At(bar1.x + bar1.w * 3 / 8 + 3, bar1.CenterY())),
            Hex(ViewColours::kEmptySlot));
  // Conveyor, gripper, buffer.
  EXPECT_EQ(Hex(image.Centre(ViewLayout::kPickStation)), Hex(blue));
  EXPECT_EQ(Hex(image.Centre(ViewLayout::kGripperBox)), Hex(red));
  EXPECT_EQ(Hex(image.Centre(BufferSlot(s, 0))), Hex(blue));
  EXPECT_EQ(Hex(image.Centre(BufferSlot(s, 1))), Hex(red));
  EXPECT_EQ(Hex(image.Centre(BufferSlot(s, 2))), Hex(ViewColours::kEmptySlot));
  // Switches 3 and 7 are on, the others off.
  for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) {
    uint32_t lamp = image.Centre(SwitchLamp(n));
    EXPECT_EQ(Hex(lamp), Hex(n == 2 || n == 6 ? 0xFFC107 : 0xCFD8DC)) << "switch " << n + 1;
  }
  // The files line names the configuration on its left half and the
  // script on its right.
  const Rect& files = ViewLayout::kFiles;
  EXPECT_NE(NotAll(image, {files.x, files.y, files.w / 2, files.h}, ViewColours::kBackground), "");
  EXPECT_NE(NotAll(image, {files.x + files.w / 2, files.y, files.w / 2, files.h},
                   ViewColours::kBackground),
            "");
  // A picture for the documentation.
  std::string shot = std::string("xwd -silent -id ") + std::to_string(window) +
                     " | convert xwd:- '" + CELLVIEW_SCREENSHOT + "'";
  EXPECT_EQ(std::system(shot.c_str()), 0);

  // A change is drawn once the sequence moves: a part lands on pallet 2,
  // the gripper empties, the conveyor part leaves.
  s.pallets[1].kinds[5] = 2;
  s.pallets[1].count = 6;
  s.gripperPart = 0;
  s.conveyorPart = 0;
  view_.Publish(s);
  EXPECT_TRUE(WaitFor(window, image, [&](const Image& i) {
    return i.Centre(PalletSlot(s, 1, 5)) == green;
  })) << Hex(image.Centre(PalletSlot(s, 1, 5)));
  EXPECT_EQ(Hex(image.Centre(ViewLayout::kGripperBox)), Hex(ViewColours::kEmptySlot));
  EXPECT_NE(image.Centre(ViewLayout::kPickStation), blue);
  EXPECT_TRUE(viewer.Running());
}

TEST_F(CellviewDisplay, SurvivesTheViewGoingAwayAndComingBackMalformedThenGood) {
  CellSnapshot s = SampleSnapshot();
  ASSERT_TRUE(view_.Create());
  view_.Publish(s);
  Viewer viewer(view_.Name());
  Window window = viewer.WaitForWindow();
  ASSERT_NE(window, 0u);
  Image image;
  ASSERT_TRUE(WaitFor(window, image, ShowsCell));
  // The library ends: the name disappears.
  view_.Remove();
  ASSERT_TRUE(WaitFor(window, image, ShowsWaiting));
  const Image missing = image;
  // Something else under that name: once the viewer has looked at it, it
  // says so on the waiting screen and draws none of it.
  {
    TestView impostor(view_.Name());
    ASSERT_TRUE(impostor.Create(0xDEADBEEFu));
    impostor.Publish(s);
    EXPECT_TRUE(WaitFor(window, image, [&](const Image& i) {
      return !SameReason(i, missing) || !ShowsWaiting(i);
    })) << "the viewer never told the impostor from a missing view";
    EXPECT_TRUE(ShowsWaiting(image));
    EXPECT_FALSE(SameReason(image, missing));
  }
  // A new library run with its own content.
  ASSERT_TRUE(view_.Create());
  s.pallets[1].count = 1;
  s.pallets[1].misplaced = 0;
  view_.Publish(s);
  ASSERT_TRUE(WaitFor(window, image, [&](const Image& i) {
    return ShowsCell(i) && i.Centre(PalletSlot(s, 1, 1)) == ViewColours::kEmptySlot;
  }));
  EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 1, 0))), Hex(ViewColours::kKinds[2]));
  EXPECT_TRUE(viewer.Running());
}

// Snapshots no library writes, but another process could: the viewer draws
// each of them (its switch lamps show the row's number) and keeps running.
TEST_F(CellviewDisplay, DrawsHostileSnapshotsAndKeepsRunning) {
  struct Row {
    const char* what;
    void (*apply)(CellSnapshot&);
  } rows[] = {
      {"servo moves over the whole time range",
       [](CellSnapshot& s) {
         s.timeRunning = 1;
         s.timeScale = 1;
         for (CellServo& v : s.servos) {
           v.startPosition = INT32_MIN;
           v.target = INT32_MAX;
           v.moveStartMs = INT64_MIN;
           v.moveEndMs = INT64_MAX;
         }
       }},
      {"times at the ends of their range",
       [](CellSnapshot& s) {
         s.timeMs = INT64_MIN;
         s.conveyorPart = 0;
         s.nextArrivalMs = INT64_MAX;
         for (CellPallet& p : s.pallets) {
           p.awaitingReplacement = 1;
           p.replaceAtMs = INT64_MAX;
         }
       }},
      {"huge counts",
       [](CellSnapshot& s) {
         s.servoCount = INT32_MAX;
         s.bufferCapacity = s.bufferCount = INT32_MAX;
         s.shippedCorrect = s.shippedMisplaced = INT32_MAX;
         for (CellPallet& p : s.pallets) p.capacity = p.count = p.misplaced = INT32_MAX;
         for (CellServo& v : s.servos) v.position = v.target = INT32_MIN;
       }},
      {"negative counts and texts without NUL",
       [](CellSnapshot& s) {
         s.servoCount = INT32_MIN;
         s.bufferCapacity = s.bufferCount = -5;
         for (CellPallet& p : s.pallets) p.capacity = p.count = INT32_MIN;
         std::memset(s.macro, 0x80, sizeof s.macro);
         s.faultLatched = 1;
         std::memset(s.faultText, 'f', sizeof s.faultText);
       }},
  };
  ASSERT_TRUE(view_.Create());
  Viewer viewer(view_.Name());
  Window window = viewer.WaitForWindow();
  ASSERT_NE(window, 0u);
  Image image;
  for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
    SCOPED_TRACE(rows[row].what);
    CellSnapshot s = SampleSnapshot();
    rows[row].apply(s);
    EXPECT_TRUE(PublishNumbered(view_, s, row + 1, window, image)) << "not drawn";
    ASSERT_TRUE(viewer.Running());
  }
}

TEST_F(CellviewDisplay, ShowsAPartPlacedByTheSimulatedCellInVirtualTime) {
  std::string dir = testing::TempDir();
  std::string name = TestViewName("sim");
  std::string config = dir + "cellview_sim.klc";
  std::string log = dir + "cellview_sim.jsonl";
  {
    std::ofstream out(config);
    out << DerivedConfig(ReadWholeFile(std::string(CELLSIM_DATA_DIR) + "/config_6an.klc"), "2 1",
                         name, log, "");
  }
  Viewer viewer(name);
  Window window = viewer.WaitForWindow();
  ASSERT_NE(window, 0u);
  Image image;
  ASSERT_TRUE(WaitFor(window, image, ShowsWaiting));
  const Image waiting = image;
  {
    SimLibrary lib(CELLSIM_LIBRARY);
    ASSERT_TRUE(lib.Loaded()) << lib.Error();
    SimRun run(lib);
    ASSERT_TRUE(run.Resolved());
    ASSERT_EQ(run.Start(config, std::string(CELLSIM_DATA_DIR) + "/tarefa3.klv"), 0);
    ASSERT_TRUE(run.WaitForPart());
    CellSnapshot s = run.Snapshot();
    ASSERT_EQ(s.conveyorPart, 2);
    ASSERT_TRUE(WaitFor(window, image, [&](const Image& i) {
      return i.Centre(ViewLayout::kPickStation) == ViewColours::kKinds[2];
    }));
    EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 1, 0))), Hex(ViewColours::kEmptySlot));
    ASSERT_EQ(run.RunMacro("leva_palet2"), 0);
    s = run.Snapshot();
    ASSERT_EQ(s.pallets[1].count, 1);
    EXPECT_TRUE(WaitFor(window, image, [&](const Image& i) {
      return i.Centre(PalletSlot(s, 1, 0)) == ViewColours::kKinds[2];
    })) << Hex(image.Centre(PalletSlot(s, 1, 0)));
    EXPECT_EQ(Hex(image.Centre(PalletSlot(s, 0, 0))), Hex(ViewColours::kEmptySlot));
    // No calls: the cell stands still, and the header says so once the
    // calls have stopped for a while; the next call takes it back.
    const auto calm = [](const Image& i) { return !HeaderWarns(i); };
    run.Snapshot();  // a call
    EXPECT_TRUE(WaitFor(window, image, calm)) << "the header warns although the cell was called";
    EXPECT_TRUE(WaitFor(window, image, HeaderWarns,
                        std::chrono::milliseconds(static_cast<int>(kQuietAfterMs) + 4000)))
        << "the header never said that the panel stopped calling";
    run.Snapshot();
    EXPECT_TRUE(WaitFor(window, image, calm)) << "the header still says so after a call";
  }
  // The library unloaded lets its view go: the view says the cell has
  // ended, not that it waits for one, and lives on.
  EXPECT_TRUE(WaitFor(window, image, ShowsWaiting));
  EXPECT_FALSE(SameHeadline(image, waiting)) << "the view waits as if no cell had run";
  EXPECT_TRUE(viewer.Running());
  std::remove(config.c_str());
  std::remove(log.c_str());
}

// Poses that would reach through the floor or out of the arm's panel, and
// texts longer than their room: the arm stays above its floor, and nothing
// runs out of its panel into the background around it.
TEST_F(CellviewDisplay, DrawsTheArmAboveItsFloorAndEveryTextInsideItsPanel) {
  struct Row {
    const char* what;
    void (*apply)(CellSnapshot&);
  } rows[] = {
      {"arm reaching down in front",
       [](CellSnapshot& s) {
         s.servos[1].position = 90;
         s.servos[2].position = 150;
         s.servos[3].position = 90;
       }},
      {"arm lying backward", [](CellSnapshot& s) { s.servos[1].position = -90; }},
      {"long texts",
       [](CellSnapshot& s) {
         s.eiResponding = 0;
         s.eiScanCount = INT32_MAX;
         std::memset(s.macro, 'W', sizeof s.macro - 1);
         s.line = INT32_MAX;
         s.partsDelivered = s.partsPlanned = INT32_MIN;
         s.shippedCorrect = INT32_MAX;
         s.faultLatched = 1;
         std::memset(s.faultText, 'W', sizeof s.faultText - 1);
         std::memset(s.configFile, 'W', sizeof s.configFile);  // no NUL
         s.configFile[0] = '/';
         std::memset(s.scriptFile, 'W', sizeof s.scriptFile - 1);
         s.scriptFile[sizeof s.scriptFile - 2] = '/';  // a folder, then no name
         for (int i = 0; i < s.servoCount; ++i) {
           std::memset(s.servos[i].name, 'W', sizeof s.servos[i].name - 1);
           s.servos[i].target = INT32_MIN;
           s.servos[i].position = INT32_MAX;
         }
         s.conveyorPart = 0;
         s.nextArrivalMs = INT64_MAX;
         s.pallets[0].awaitingReplacement = 1;
         s.pallets[0].replaceAtMs = INT64_MAX;
         s.pallets[1].count = s.pallets[1].capacity = INT32_MAX;
       }},
  };
  ASSERT_TRUE(view_.Create());
  Viewer viewer(view_.Name());
  Window window = viewer.WaitForWindow();
  ASSERT_NE(window, 0u);
  Image image;
  Rect area = ArmSideArea();
  // Below the floor line, across the side view, down to the panel's frame.
  const int floorBottom = area.y + area.h + 4;
  Rect belowFloor{area.x, floorBottom, area.w,
                  ViewLayout::kArm.y + ViewLayout::kArm.h - 1 - floorBottom};
  for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
    SCOPED_TRACE(rows[row].what);
    CellSnapshot s = SampleSnapshot();
    rows[row].apply(s);
    ASSERT_TRUE(PublishNumbered(view_, s, row + 1, window, image)) << "not drawn";
    EXPECT_EQ(NotAll(image, belowFloor, ViewColours::kPanel), "") << "drawn below the floor";
    for (const Rect& gutter : kGutters) {
      EXPECT_EQ(NotAll(image, gutter, ViewColours::kBackground), "")
          << "drawn into the background at " << gutter.x << "," << gutter.y;
    }
  }
  EXPECT_TRUE(viewer.Running());
}

// The window's rectangle on the root window.
Rect RootRect(Window window) {
  Rect r{0, 0, 0, 0};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return r;
  XWindowAttributes a;
  Window child;
  int x = 0, y = 0;
  if (XGetWindowAttributes(display, window, &a) &&
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    r = {x, y, a.width, a.height};
  }
  XCloseDisplay(display);
  return r;
}

bool Overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The run command's two windows on X servers of their own, without a window
// manager: the view started first, as run.sh does, then the panel, centred
// as it places itself. The view stands clear of the panel, on the screen,
// shrunk where it must be and drawn.
TEST(CellviewBeside, StandsClearOfThePanelOnScreensWithoutAWindowManager) {
  // The run command starts the view so.
  std::string run = ReadWholeFile(std::string(TROVIK_SOURCE_DIR) + "/scripts/run.sh");
  EXPECT_NE(run.find("\"$bin/trovik-view\" --beside Trovik &"), std::string::npos)
      << "scripts/run.sh starts the view otherwise than this test does";
  const char* shown = std::getenv("DISPLAY");
  const std::string outer = shown != nullptr ? shown : "";
  struct Screen {
    const char* size;
    int w, h;
  } screens[] = {{"1280x1024x24", 1280, 1024}, {"1024x768x24", 1024, 768}};
  std::string dir = testing::TempDir();
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.size);
    XvfbServer server;
    ASSERT_TRUE(server.Start(screen.size));
    {
      Viewer viewer(TestViewName("beside"), {"--beside", "Trovik"});
      ChildProcess panel;
      ASSERT_TRUE(panel.Start(TROVIK_BINARY, dir, {}, {"TROVIK_TRACE_MAX=0"}));
      Window panelWindow = FindWindowByTitle("Trovik", 15000);
      ASSERT_NE(panelWindow, 0u);
      Window viewWindow = viewer.WaitForWindow();
      ASSERT_NE(viewWindow, 0u);
      Rect p = RootRect(panelWindow);
      // Mapped, then moved into place before it is first drawn.
      Image image;
      EXPECT_TRUE(WaitFor(viewWindow, image, [](const Image& i) {
        return i.At(2, 2) == ViewColours::kHeader &&
               i.At(i.width - 3, i.height - 3) == ViewColours::kBackground;
      })) << "the view is not drawn";
      Rect v = RootRect(viewWindow);
      EXPECT_FALSE(Overlap(v, p)) << "view " << v.x << "," << v.y << " " << v.w << "x" << v.h
                                  << " over the panel " << p.x << "," << p.y << " " << p.w << "x"
                                  << p.h;
      EXPECT_GE(v.x, 0);
      EXPECT_GE(v.y, 0);
      EXPECT_LE(v.x + v.w, screen.w);
      EXPECT_LE(v.y + v.h, screen.h);
      EXPECT_GT(v.w, ViewLayout::kWidth / 3) << "shrunk further than it must be";
      EXPECT_TRUE(viewer.Running());
      panel.Kill();
    }
    server.Stop();
  }
  setenv("DISPLAY", outer.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RunUnderXvfb("the trovik-view display tests", [] { return RUN_ALL_TESTS(); });
}
