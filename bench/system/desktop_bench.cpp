// Process-level measurements of the panel on a private Xvfb:
//   startup [runs]   exec to window mapped and peak resident memory, the
//                    panel and the bare FLTK peer side by side, medians
//   cpu [seconds]    CPU time of the panel process while it runs the sort
//                    cycle in real time, as a share of one core (utime +
//                    stime from /proc/<pid>/stat, and the scheduler's
//                    nanosecond account from /proc/<pid>/task/*/schedstat)
// Prints one "key value" line per figure.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellsim/cellsim_api.h"
#include "cellview/view_reader.h"
#include "tests/platform/x11_harness.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Started {
  pid_t pid = -1;
  Window window = 0;
  double mappedMs = -1;
};

fs::path TempDir() {
  char pattern[] = "/tmp/trovik_bench_XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? fs::path(made) : fs::path();
}

// Spawns the program in cwd and waits for its first top-level window to be
// mapped, timed from just before the spawn.
Started SpawnMapped(const std::string& program, const fs::path& cwd) {
  Started s;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return s;
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  std::vector<char> path(program.begin(), program.end());
  path.push_back('\0');
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const Clock::time_point start = Clock::now();
  int rc = posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    s.pid = -1;
    XCloseDisplay(display);
    return s;
  }
  while (Clock::now() - start < std::chrono::seconds(20) && s.window == 0) {
    while (XPending(display) && s.window == 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect &&
          event.xmap.event == DefaultRootWindow(display)) {
        s.window = event.xmap.window;
        s.mappedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
    if (s.window == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 2);
    }
  }
  XCloseDisplay(display);
  return s;
}

// Closes the window as the close box does and returns the peak resident
// memory in KiB of the process, or -1.
long CloseAndPeakRss(const Started& s) {
  if (s.pid <= 0) return -1;
  if (s.window != 0) SendCloseRequest(s.window);
  int status = 0;
  rusage usage{};
  for (int i = 0; i < 500; ++i) {
    pid_t done = wait4(s.pid, &status, WNOHANG, &usage);
    if (done == s.pid) return usage.ru_maxrss;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(s.pid, SIGKILL);
  wait4(s.pid, &status, 0, &usage);
  return -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Startup(int runs) {
  fs::path cwd = TempDir();
  std::vector<double> peerMs, panelMs, peerKb, panelKb;
  // Warm the file cache for both once, then alternate.
  for (const char* program : {BENCH_PEER, TROVIK_BINARY}) {
    Started s = SpawnMapped(program, cwd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseAndPeakRss(s);
  }
  for (int i = 0; i < runs; ++i) {
    for (int which = 0; which < 2; ++which) {
      const char* program = which == 0 ? BENCH_PEER : TROVIK_BINARY;
      Started s = SpawnMapped(program, cwd);
      if (s.window == 0) {
        std::fprintf(stderr, "%s did not map a window\n", program);
        CloseAndPeakRss(s);
        return 1;
      }
      // Let it finish drawing before it is closed.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      long kb = CloseAndPeakRss(s);
      (which == 0 ? peerMs : panelMs).push_back(s.mappedMs);
      (which == 0 ? peerKb : panelKb).push_back(static_cast<double>(kb));
    }
  }
  fs::remove_all(cwd);
  double pm = Median(peerMs), am = Median(panelMs), pk = Median(peerKb), ak = Median(panelKb);
  std::printf("startup_runs %d\n", runs);
  std::printf("startup_peer_ms %.1f\n", pm);
  std::printf("startup_panel_ms %.1f\n", am);
  std::printf("startup_ratio %.2f\n", am / pm);
  std::printf("rss_peer_mb %.1f\n", pk / 1024);
  std::printf("rss_panel_mb %.1f\n", ak / 1024);
  std::printf("rss_ratio %.2f\n", ak / pk);
  return 0;
}

// utime + stime of a process in clock ticks, or -1.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t paren = all.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(all.substr(paren + 2));
  std::string field;
  long utime = -1, stime = -1;
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = std::atol(field.c_str());
    if (n == 15) stime = std::atol(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// CPU time of all threads of a process in nanoseconds from the scheduler's
// own account (finer than clock ticks), or -1.
double CpuNs(pid_t pid) {
  double total = 0;
  bool any = false;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) {
      total += ns;
      any = true;
    }
  }
  return any ? total : -1;
}

int Cpu(int seconds) {
  // The shipped cell in real time, its view under a name of our own so that
  // the run can be seen to sort parts.
  fs::path cwd = TempDir();
  const std::string viewName = "/trovik-bench-" + std::to_string(getpid());
  {
    std::ifstream in(CELLSIM_CONFIG);
    std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = config.find("name = /trovik-cellsim");
    if (at != std::string::npos) config.replace(at, 22, "name = " + viewName);
    std::ofstream(cwd / "config_6an.klc") << config;
  }
  Started s = SpawnMapped(TROVIK_BINARY, cwd);
  if (s.window == 0) {
    std::fprintf(stderr, "the panel did not map its window\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ClickAt(s.window, 8 + 76, 16 + 12);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (WindowWithTitleExists("Kelvo Error")) {
    std::fprintf(stderr, "the configuration did not load\n");
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    return 1;
  }
  ClickAt(s.window, 328 + 76, 16 + 12);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long ticks0 = CpuTicks(s.pid);
  const double ns0 = CpuNs(s.pid);
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long ticks1 = CpuTicks(s.pid);
  const double ns1 = CpuNs(s.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const bool box = WindowWithTitleExists("Kelvo Error");
  CellSnapshot world{};
  const bool seen = ViewReadOnce(viewName.c_str(), world);
  kill(s.pid, SIGKILL);
  waitpid(s.pid, nullptr, 0);
  shm_unlink(viewName.c_str());  // killed, the library could not remove it
  fs::remove_all(cwd);
  if (ticks0 < 0 || ticks1 < 0) return 1;
  const double cpu =
      static_cast<double>(ticks1 - ticks0) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("cpu_seconds_wall %.1f\n", wall);
  std::printf("cpu_seconds_used %.2f\n", cpu);
  std::printf("cpu_percent_of_core %.3f\n", 100.0 * cpu / wall);
  if (ns0 >= 0 && ns1 >= 0) {
    std::printf("cpu_percent_of_core_schedstat %.3f\n", 100.0 * (ns1 - ns0) / 1e9 / wall);
  }
  std::printf("cpu_box_shown %d\n", box ? 1 : 0);
  std::printf("cpu_macros_started %d\n", seen ? world.macrosStarted : -1);
  std::printf("cpu_parts_sorted %d\n", seen ? world.shippedCorrect + world.pallets[0].count +
                                                  world.pallets[1].count + world.pallets[2].count
                                            : -1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "startup") != 0 && std::strcmp(argv[1], "cpu") != 0)) {
    std::fprintf(stderr, "usage: %s startup [runs] | cpu [seconds]\n", argv[0]);
    return 2;
  }
  XvfbServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
  return std::strcmp(argv[1], "startup") == 0 ? Startup(n ? n : 9) : Cpu(n ? n : 60);
}
