// trovik-view: a window that shows the simulated cell live, read from the
// library's shared-memory view. Usage: trovik-view [--beside TITLE] [/object-name]
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cellsim/view_protocol.h"
#include "cellview/cell_model.h"
#include "cellview/command_line.h"
#include "cellview/draw.h"
#include "cellview/shrink.h"
#include "cellview/view_reader.h"

namespace {

constexpr double kPollSeconds = 0.05;  // 20 Hz
// Every this many polls the reader checks that the name still refers to
// the mapped object (the library replaces it when it restarts).
constexpr int kIdentityEvery = 10;
// How long the view waits for the window it is to stand beside, and how far
// from it it stays.
constexpr int kBesideWaitMs = 10000;
constexpr int kBesideGap = 8;

using Clock = std::chrono::steady_clock;

struct Viewer {
  ViewReader reader;
  CellSnapshot snapshot;  // as last read
  CellSnapshot shown;     // the snapshot brought forward to now: time and servos
  Clock::time_point readAt;
  bool live = false;      // snapshot is current
  bool everLive = false;  // snapshot holds a cell seen since the view started
  bool quiet = false;     // the library has had no call for kQuietAfterMs
  ViewState state = ViewState::kAbsent;
  int polls = 0;
  Fl_Window* window = nullptr;
};

// The view drawn at its layout's size into an offscreen and shown shrunk,
// for a window smaller than the layout.
struct Shrunk {
  Fl_Offscreen offscreen = 0;
  std::vector<unsigned char> small;
};

class ViewWindow : public Fl_Double_Window {
 public:
  ViewWindow(Viewer& viewer)
      : Fl_Double_Window(ViewLayout::kWidth, ViewLayout::kHeight, "Trovik cell view"),
        viewer_(viewer) {}
  ~ViewWindow() override {
    if (shrunk_.offscreen) fl_delete_offscreen(shrunk_.offscreen);
  }

  void draw() override {
    if (w() >= ViewLayout::kWidth && h() >= ViewLayout::kHeight) {
      DrawAtLayoutSize();
      return;
    }
    const int fw = ViewLayout::kWidth, fh = ViewLayout::kHeight;
    if (!shrunk_.offscreen) shrunk_.offscreen = fl_create_offscreen(fw, fh);
    fl_begin_offscreen(shrunk_.offscreen);
    DrawAtLayoutSize();
    unsigned char* full = fl_read_image(nullptr, 0, 0, fw, fh);
    fl_end_offscreen();
    if (full == nullptr) return;
    shrunk_.small.resize(static_cast<size_t>(w()) * h() * 3);
    ShrinkRgb(full, fw, fh, shrunk_.small.data(), w(), h());
    delete[] full;
    fl_draw_image(shrunk_.small.data(), 0, 0, w(), h(), 3);
  }

 private:
  void DrawAtLayoutSize() {
    if (viewer_.live) {
      char since[16] = "";
      double quietMs = -1;
      if (viewer_.reader.lastCallMs > 0) {
        quietMs = static_cast<double>(cellsim_view::MonotonicMs() - viewer_.reader.lastCallMs);
        std::time_t at = std::time(nullptr) - static_cast<std::time_t>(quietMs / 1000);
        std::tm local{};
        if (localtime_r(&at, &local) != nullptr)
          std::strftime(since, sizeof since, "%H:%M:%S", &local);
      }
      char state[96];
      CellStateText(viewer_.shown, quietMs, since, state, sizeof state);
      DrawCellView(viewer_.shown, state, quietMs >= kQuietAfterMs && viewer_.shown.configured);
      return;
    }
    char detail[600];
    char last[96] = "";
    if (viewer_.everLive) {
      char clock[32];
      FormatClock(viewer_.snapshot.timeMs, clock, sizeof clock);
      std::snprintf(last, sizeof last, " It was last seen at simulated time %s.", clock);
    }
    if (viewer_.state == ViewState::kReleased) {
      std::snprintf(detail, sizeof detail,
                    "The library let %s go: the panel ended, or cleared or replaced the cell's "
                    "configuration.%s A new run under that name is shown as it starts.",
                    viewer_.reader.name, last);
      DrawWaitingView("the simulated cell has ended", detail);
      return;
    }
    if (viewer_.state == ViewState::kEnded) {
      std::snprintf(detail, sizeof detail,
                    "The process that published %s is no longer running; its last snapshot is "
                    "not shown as the present.%s",
                    viewer_.reader.name, last);
      DrawWaitingView("the simulated cell has ended", detail);
      return;
    }
    if (viewer_.state == ViewState::kInvalid) {
      std::snprintf(detail, sizeof detail,
                    "%s exists but is not a view of this layout; looking again.",
                    viewer_.reader.name);
    } else {
      std::snprintf(detail, sizeof detail,
                    "Shared-memory view %s; it appears when the library loads a configuration "
                    "with [view] publish = on.",
                    viewer_.reader.name);
    }
    DrawWaitingView("waiting for the simulated cell", detail);
  }

  Viewer& viewer_;
  Shrunk shrunk_;
};

void Poll(void* data) {
  Viewer& v = *static_cast<Viewer*>(data);
  bool identity = ++v.polls % kIdentityEvery == 0;
  ViewState state = ViewReaderPoll(v.reader, v.snapshot, identity);
  bool wasLive = v.live;
  ViewState wasState = v.state;
  bool scaled = v.window->w() < ViewLayout::kWidth || v.window->h() < ViewLayout::kHeight;
  switch (state) {
    case ViewState::kFresh:
      v.live = true;
      v.everLive = true;
      v.shown = v.snapshot;
      v.readAt = Clock::now();
      v.window->redraw();
      break;
    case ViewState::kUnchanged:
    case ViewState::kBusy:
      // Between snapshots only the arm and the clock move, and only while a
      // servo is in its move.
      if (v.live) {
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - v.readAt).count();
        if (AdvanceEstimate(v.snapshot, elapsed, v.shown)) {
          const Rect& arm = ViewLayout::kArm;
          const Rect& header = ViewLayout::kHeader;
          if (scaled) {
            v.window->redraw();
          } else {
            v.window->damage(FL_DAMAGE_ALL, arm.x, arm.y, arm.w, arm.h);
            v.window->damage(FL_DAMAGE_ALL, header.x, header.y, header.w, header.h);
          }
        }
      }
      break;
    case ViewState::kAbsent:
    case ViewState::kInvalid:
    case ViewState::kEnded:
    case ViewState::kReleased:
      v.live = false;
      break;
  }
  // The header says when the panel has stopped calling, and again when it
  // calls once more.
  bool quiet =
      v.live && v.reader.lastCallMs > 0 &&
      static_cast<double>(cellsim_view::MonotonicMs() - v.reader.lastCallMs) >= kQuietAfterMs;
  if (quiet != v.quiet) {
    v.quiet = quiet;
    const Rect& header = ViewLayout::kHeader;
    if (scaled) {
      v.window->redraw();
    } else {
      v.window->damage(FL_DAMAGE_ALL, header.x, header.y, header.w, header.h);
    }
  }
  v.state = state == ViewState::kBusy || state == ViewState::kUnchanged ? v.state : state;
  if (wasLive != v.live || (!v.live && wasState != v.state)) v.window->redraw();
  Fl::repeat_timeout(kPollSeconds, Poll, data);
}

std::string WindowTitle(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Whether window or a window inside it (a window manager's frame holds the
// program's own) is mapped and titled title.
bool HoldsTitled(Display* display, Window window, const std::string& title, int depth) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return false;
  if (WindowTitle(display, window) == title) return true;
  if (depth == 0) return false;
  Window root, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = HoldsTitled(display, children[i], title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The screen rectangle of the top-level window titled title (its frame,
// where a window manager gave it one).
bool FindTopLevel(Display* display, const std::string& title, Rect& out) {
  Window root = DefaultRootWindow(display), ignored;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &ignored, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = count; i-- > 0 && !found;) {  // the topmost first
    if (!HoldsTitled(display, children[i], title, 2)) continue;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a)) {
      out = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
      found = true;
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Moves and sizes the window beside the window titled beside, once that has
// appeared; the window keeps its place when it does not within the wait.
void PlaceBesideWindow(Fl_Window& window, const std::string& beside) {
  fl_open_display();
  Rect avoid{};
  bool found = false;
  for (int waited = 0; !(found = FindTopLevel(fl_display, beside, avoid)) && waited < kBesideWaitMs;
       waited += 50) {
    usleep(50 * 1000);
  }
  if (!found) {
    std::fprintf(stderr,
                 "trovik-view: no window titled \"%s\" appeared; placed as the system places it\n",
                 beside.c_str());
    return;
  }
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh, avoid.CenterX(), avoid.CenterY());
  Rect place =
      PlaceBeside({sx, sy, sw, sh}, avoid, ViewLayout::kWidth, ViewLayout::kHeight, kBesideGap);
  if (place.w <= 0) {
    std::fprintf(stderr, "trovik-view: no room beside \"%s\"; placed as the system places it\n",
                 beside.c_str());
    return;
  }
  window.resize(place.x, place.y, place.w, place.h);
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before the display is opened, so that --help
  // and --version work without one.
  std::string name, beside;
  if (const int status = ParseViewCommandLine(argc, argv, name, beside); status >= 0) return status;
  static Viewer viewer;
  if (!ViewReaderInit(viewer.reader, name.c_str())) {
    return ViewNameRefused(sizeof viewer.reader.name);
  }
  // The display is opened here, so that its absence is said in the tool's
  // words (FLTK's own ends the process with its own).
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* named = std::getenv("DISPLAY");
    if (named != nullptr && *named != '\0') {
      std::fprintf(stderr, "trovik-view: cannot open the display %s\n", named);
    } else {
      std::fprintf(stderr, "trovik-view: cannot open the display (DISPLAY is not set)\n");
    }
    return 1;  // the work failed
  }
  fl_open_display(display);
  ViewWindow window(viewer);
  viewer.window = &window;
  window.end();
  // A class of its own (WM_CLASS "trovik-view", "Trovik-view"), not FLTK's.
  window.xclass("trovik-view");
  if (!beside.empty()) PlaceBesideWindow(window, beside);
  // Show needs an argv of its own: FLTK would read our name as an option.
  char* showArgv[] = {argv[0], nullptr};
  window.show(1, showArgv);
  Fl::add_timeout(0, Poll, &viewer);
  int rc = Fl::run();
  ViewReaderDetach(viewer.reader);
  return rc;
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig (through FLTK's text measuring) keeps its font lists for the
// life of the process and the leak checker reports them at exit; they are
// not ours to free. The panel's desktop says the same for its process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
