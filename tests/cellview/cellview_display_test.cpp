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
  explicit Viewer(const std::string& name) {
    std::string path = CELLVIEW_BINARY;
    std::vector<std::string> args = {path, name};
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

// The waiting screen's second line, the reason it waits: its pixels tell a
// missing view from one that is there but not of this layout.
bool SameReason(const Image& a, const Image& b) {
  for (int y = 272; y < 300; ++y) {
    for (int x = 40; x < ViewLayout::kWidth; ++x) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

bool ShowsCell(const Image& image) {
  return image.At(ViewLayout::kPallets[1].x + 4, ViewLayout::kPallets[1].y + 40) ==
         ViewColours::kPanel;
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
    for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) s.switches[n] = ((row + 1) >> n) & 1;
    view_.Publish(s);
    EXPECT_TRUE(WaitFor(window, image, [&](const Image& i) {
      if (!ShowsCell(i)) return false;
      for (int n = 0; n < CELLSIM_SWITCH_COUNT; ++n) {
        if (i.Centre(SwitchLamp(n)) != (s.switches[n] ? 0xFFC107u : 0xCFD8DCu)) return false;
      }
      return true;
    })) << "not drawn";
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
  }
  // The library unloaded removes its view; the view waits again and lives.
  EXPECT_TRUE(WaitFor(window, image, ShowsWaiting));
  EXPECT_TRUE(viewer.Running());
  std::remove(config.c_str());
  std::remove(log.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RunUnderXvfb("the trovik-view display tests", [] { return RUN_ALL_TESTS(); });
}
