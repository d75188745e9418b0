// The calibration's speed. The set-up records a study run of the shipped
// cell for 24 hours of the cell's time (the panel's code against the cell in
// virtual time, the flight recorder on). Then, each in a process of its own:
//   read      the trace read into what the shift looked like (ObserveTraces),
//             the records per CPU second of that
//   calibrate trovik-study calibrate TRACE --jobs 1: the whole fit on one
//             core, its runs of the fitted cell included (CPU of the tool and
//             its children)
//   check     trovik-study calibrate TRACE --check --seeds 10 --jobs 2: the
//             ten 24-hour runs of the twin on two cores, wall time
// Goals: calibrate under 1 s on one core; check under 5 s on two.
// Usage: bench_calibrate [cell hours, default 24] [folder]
// With a folder the recorded trace is kept there.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "study/study_config.h"
#include "study/study_run.h"
#include "study/twin_fit.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double CpuOf(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the tool; its wall time and the CPU of it and its children.
bool Tool(const std::vector<std::string>& args, double& wall, double& cpu) {
  std::fflush(stdout);
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // wait4 gives the time of the tool and of its runs, which it reaped.
  cpu = CpuOf(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = argc > 1 ? std::atof(argv[1]) : 24.0;
  std::string traceDir = argc > 2 ? argv[2] : "";
  if (traceDir.empty()) {
    std::string pattern = "/tmp/trovik_calbench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    traceDir = pattern + "/trace";
  }
  const int64_t durationMs = static_cast<int64_t>(hours * 3.6e6);
  {
    // The recording, in a process of its own (a run is process-wide).
    const pid_t pid = fork();
    if (pid == 0) {
      RunPlan plan;
      std::string why;
      plan.configText = RunConfiguration(Read(fs::path(CELLSIM_DATA_DIR) / "config_6an.klc"), {},
                                         2024, durationMs, &why);
      plan.scriptText = Read(fs::path(CELLSIM_DATA_DIR) / "tarefa3.klv");
      plan.durationMs = durationMs;
      plan.bufferCapacity = 6;
      if (!MakeTraceFolder(traceDir).empty()) _exit(2);
      plan.traceFolder = traceDir;
      const RunResult r = RunStudy(plan);
      _exit(r.setupError[0] == '\0' ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bench_calibrate: the recording failed\n");
      return 1;
    }
  }

  // The reading, three times; the median of its CPU time.
  double cpus[3];
  int64_t records = 0;
  for (double& c : cpus) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    TraceObservation obs;
    std::string errors;
    if (!ObserveTraces({traceDir}, -1, obs, errors)) {
      std::fprintf(stderr, "bench_calibrate: %s", errors.c_str());
      return 1;
    }
    getrusage(RUSAGE_SELF, &after);
    c = CpuOf(after) - CpuOf(before);
    records = obs.records;
  }
  std::sort(cpus, cpus + 3);
  std::printf("read: %lld records of %.0f h in %.3f s CPU (median of 3): %.0f records per s\n",
              static_cast<long long>(records), hours, cpus[1],
              static_cast<double>(records) / cpus[1]);

  double wall = 0, cpu = 0;
  if (!Tool({TROVIK_STUDY, "calibrate", traceDir, "--jobs", "1"}, wall, cpu)) {
    std::fprintf(stderr, "bench_calibrate: trovik-study calibrate failed\n");
    return 1;
  }
  std::printf("calibrate: wall %.3f s, CPU %.3f s on one core (goal: under 1 s)\n", wall, cpu);
  if (!Tool({TROVIK_STUDY, "calibrate", traceDir, "--check", "--seeds", "10", "--jobs", "2"}, wall,
            cpu)) {
    std::fprintf(stderr, "bench_calibrate: trovik-study calibrate --check failed\n");
    return 1;
  }
  std::printf("check: 10 runs of %.0f h on two cores, wall %.3f s, CPU %.3f s (goal: under 5 s)\n",
              hours, wall, cpu);
  if (argc <= 2) fs::remove_all(fs::path(traceDir).parent_path());
  return 0;
}
