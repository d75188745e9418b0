// trovik-view: a window that shows the simulated cell live, read from the
// library's shared-memory view. Usage: trovik-view [/object-name]
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "cellview/cell_model.h"
#include "cellview/draw.h"
#include "cellview/view_reader.h"

namespace {

constexpr double kPollSeconds = 0.05;  // 20 Hz
// Every this many polls the reader checks that the name still refers to
// the mapped object (the library replaces it when it restarts).
constexpr int kIdentityEvery = 10;

using Clock = std::chrono::steady_clock;

struct Viewer {
  ViewReader reader;
  CellSnapshot snapshot;  // as last read
  CellSnapshot shown;     // the snapshot brought forward to now: time and servos
  Clock::time_point readAt;
  bool live = false;  // snapshot is current
  ViewState state = ViewState::kAbsent;
  int polls = 0;
  Fl_Window* window = nullptr;
};

class ViewWindow : public Fl_Double_Window {
 public:
  ViewWindow(Viewer& viewer)
      : Fl_Double_Window(ViewLayout::kWidth, ViewLayout::kHeight, "Trovik cell view"),
        viewer_(viewer) {}

  void draw() override {
    if (viewer_.live) {
      DrawCellView(viewer_.shown);
      return;
    }
    char detail[400];
    if (viewer_.state == ViewState::kEnded) {
      std::snprintf(detail, sizeof detail,
                    "The process that published %s is no longer running; its last snapshot is "
                    "not shown as the present.",
                    viewer_.reader.name);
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

 private:
  Viewer& viewer_;
};

void Poll(void* data) {
  Viewer& v = *static_cast<Viewer*>(data);
  bool identity = ++v.polls % kIdentityEvery == 0;
  ViewState state = ViewReaderPoll(v.reader, v.snapshot, identity);
  bool wasLive = v.live;
  ViewState wasState = v.state;
  switch (state) {
    case ViewState::kFresh:
      v.live = true;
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
          v.window->damage(FL_DAMAGE_ALL, arm.x, arm.y, arm.w, arm.h);
          v.window->damage(FL_DAMAGE_ALL, header.x, header.y, header.w, header.h);
        }
      }
      break;
    case ViewState::kAbsent:
    case ViewState::kInvalid:
    case ViewState::kEnded:
      v.live = false;
      break;
  }
  v.state = state == ViewState::kBusy || state == ViewState::kUnchanged ? v.state : state;
  if (wasLive != v.live || (!v.live && wasState != v.state)) v.window->redraw();
  Fl::repeat_timeout(kPollSeconds, Poll, data);
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = CELLSIM_VIEW_DEFAULT_NAME;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s [/shared-memory-name]   (default %s)\n", argv[0],
                  CELLSIM_VIEW_DEFAULT_NAME);
      return 0;
    }
    name = argv[i];
  }
  static Viewer viewer;
  if (!ViewReaderInit(viewer.reader, name)) {
    std::fprintf(stderr, "trovik-view: the view name must start with '/' and be shorter than %zu\n",
                 sizeof viewer.reader.name);
    return 2;
  }
  ViewWindow window(viewer);
  viewer.window = &window;
  window.end();
  // A class of its own (WM_CLASS "trovik-view", "Trovik-view"), not FLTK's.
  window.xclass("trovik-view");
  // Show needs an argv of its own: FLTK would read our name as an option.
  char* showArgv[] = {argv[0], nullptr};
  window.show(1, showArgv);
  Fl::add_timeout(0, Poll, &viewer);
  int rc = Fl::run();
  ViewReaderDetach(viewer.reader);
  return rc;
}
