// trovik-study: throughput studies of the sorting cell. Every combination of
// the varied configuration keys, with every seed, is one run of the panel's
// own code against the simulated cell in virtual time, each in a process of
// its own (the window, the library binding and the library are process-wide);
// the runs are spread over the cores and their figures printed as one table.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "study/study_config.h"
#include "study/study_report.h"
#include "study/study_run.h"
#include "trovik/install_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 2;

struct Options {
  std::string config;
  std::string script;
  double hours = 8;
  int seeds = 5;
  std::vector<std::pair<std::string, std::vector<std::string>>> vary;
  std::vector<uint64_t> explicitSeeds;
  int jobs = 0;
  bool csv = false;
  bool json = false;
  std::string svg;
};

void PrintHelp() {
  std::printf(
      "Usage: trovik-study [options]\n"
      "Runs the panel's own configuration sequence and sort cycle against the simulated\n"
      "cell in virtual time, for every combination of the varied keys and every seed,\n"
      "and prints one table of the cell's throughput.\n"
      "\n"
      "  --config FILE      base cell configuration (default: the shipped config_6an.klc)\n"
      "  --script FILE      cell script (default: the shipped tarefa3.klv)\n"
      "  --hours H          simulated duration of each run (default 8)\n"
      "  --seeds N          runs per combination, seeds from the configuration's seed on\n"
      "                     (default 5)\n"
      "  --vary KEY=V1,V2   values of one key; repeatable, every combination is run\n"
      "  --jobs J           runs at the same time (default: the number of cores)\n"
      "  --csv              the table as CSV on standard output\n"
      "  --json             the table and every run as JSON on standard output\n"
      "  --svg FILE         draw parts per hour against the first varied key\n"
      "  --help             this text\n"
      "\n"
      "Keys for --vary:\n");
  for (const VariableKey& k : VariableKeys()) std::printf("  %-17s  %s\n", k.name, k.description);
  std::printf(
      "  %-17s  the seeds themselves, instead of --seeds (the seed axis)\n"
      "\n"
      "Exit status: 0 with the table printed (runs with a fault are listed on their own),\n"
      "1 when a run breaks conservation or cannot be made, 2 for bad options.\n",
      "seed");
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "trovik-study: %s\nTry 'trovik-study --help'.\n", why.c_str());
  return kUsageError;
}

std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, by)) parts.push_back(part);
  if (!s.empty() && s.back() == by) parts.push_back(std::string());
  return parts;
}

bool ParseInt(const char* text, long long lo, long long hi, long long* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Parses the command line; 0 to go on, else the exit status (-1: help shown).
int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return -1;
    } else if (a == "--csv") {
      o.csv = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--config" || a == "--script" || a == "--svg" || a == "--hours" ||
               a == "--seeds" || a == "--jobs" || a == "--vary") {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      const char* v = argv[++i];
      long long n = 0;
      if (a == "--config") {
        o.config = v;
      } else if (a == "--script") {
        o.script = v;
      } else if (a == "--svg") {
        o.svg = v;
      } else if (a == "--hours") {
        char* end = nullptr;
        o.hours = std::strtod(v, &end);
        if (*v == '\0' || *end != '\0' || !(o.hours > 0) || o.hours > 10000) {
          return Usage(std::string("--hours '") + v +
                       "' is not a duration in hours (0 < H <= 10000)");
        }
      } else if (a == "--seeds") {
        if (!ParseInt(v, 1, 100000, &n))
          return Usage(std::string("--seeds '") + v + "' is not 1..100000");
        o.seeds = static_cast<int>(n);
      } else if (a == "--jobs") {
        if (!ParseInt(v, 1, 1024, &n))
          return Usage(std::string("--jobs '") + v + "' is not 1..1024");
        o.jobs = static_cast<int>(n);
      } else {
        const std::string assignment = v;
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == assignment.size()) {
          return Usage("--vary '" + assignment + "' is not KEY=V1,V2,...");
        }
        const std::string key = assignment.substr(0, eq);
        const std::vector<std::string> values = Split(assignment.substr(eq + 1), ',');
        for (const auto& [known, unused] : o.vary) {
          if (known == key) return Usage("--vary " + key + " given twice");
        }
        if (key == "seed") {
          if (!o.explicitSeeds.empty()) return Usage("--vary seed given twice");
          for (const std::string& s : values) {
            if (!ParseInt(s.c_str(), 0, LLONG_MAX, &n))
              return Usage("seed '" + s + "' is not a whole number of 0 or more");
            o.explicitSeeds.push_back(static_cast<uint64_t>(n));
          }
          continue;
        }
        for (const std::string& s : values) {
          const std::string why = CheckSetting({key, s});
          if (!why.empty()) return Usage("--vary: " + why);
        }
        o.vary.push_back({key, values});
      }
    } else {
      return Usage("unknown option '" + a + "'");
    }
  }
  if (o.csv && o.json) return Usage("--csv and --json exclude each other");
  bool all = false, one = false;
  for (const auto& [key, values] : o.vary) {
    all = all || key == "pallet_capacity";
    one = one || (key.rfind("pallet", 0) == 0 && key != "pallet_capacity");
  }
  if (all && one) return Usage("--vary pallet_capacity and palletN_capacity exclude each other");
  return 0;
}

std::string ExecutableDir() {
  std::error_code e;
  fs::path self = fs::read_symlink("/proc/self/exe", e);
  return e ? std::string(".") : self.parent_path().string();
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return static_cast<bool>(in) || in.eof();
}

// One pending or running run.
struct Job {
  size_t index;
  int fd;
};

void Progress(size_t done, size_t total) {
  const int width = 40;
  const int filled = total ? static_cast<int>(width * done / total) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu runs", filled,
               "########################################", width - filled, "", done, total);
  if (done == total) std::fprintf(stderr, "\r%*s\r", width + 32, "");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseOptions(argc, argv, o)) return status < 0 ? 0 : status;

  const fs::path data = fs::path(ExecutableDir()) / kLibraryDirFromExecutable / kDataDirFromLibrary;
  if (o.config.empty()) o.config = (data / "config_6an.klc").lexically_normal().string();
  if (o.script.empty()) o.script = (data / "tarefa3.klv").lexically_normal().string();
  std::string baseConfig, script;
  if (!ReadFile(o.config, baseConfig)) return Usage("cannot read the configuration " + o.config);
  if (!ReadFile(o.script, script)) return Usage("cannot read the script " + o.script);

  Study study;
  study.hours = o.hours;
  for (const auto& [key, values] : o.vary) study.keys.push_back(key);
  // Every combination, the first key varying slowest.
  study.combinations.push_back({});
  for (const auto& [key, values] : o.vary) {
    std::vector<Combination> next;
    for (const Combination& c : study.combinations) {
      for (const std::string& v : values) {
        Combination more = c;
        more.settings.push_back({key, v});
        next.push_back(more);
      }
    }
    study.combinations = next;
  }
  std::vector<uint64_t> seeds = o.explicitSeeds;
  if (seeds.empty()) {
    long long first = 1;
    const std::string given = ConfigValue(baseConfig, "cell", "seed");
    if (!given.empty() && !ParseInt(given.c_str(), 0, LLONG_MAX, &first)) first = 1;
    for (int i = 0; i < o.seeds; ++i) seeds.push_back(static_cast<uint64_t>(first) + i);
  }
  const int64_t durationMs = static_cast<int64_t>(o.hours * 3.6e6 + 0.5);
  long long baseBuffer = 6;
  {
    const std::string b = ConfigValue(baseConfig, "cell", "buffer_capacity");
    if (!b.empty() && !ParseInt(b.c_str(), 0, 64, &baseBuffer)) baseBuffer = 6;
  }

  std::vector<RunPlan> plans;
  for (size_t c = 0; c < study.combinations.size(); ++c) {
    for (uint64_t seed : seeds) {
      RunRecord record;
      record.combination = c;
      record.seed = seed;
      study.runs.push_back(record);
      RunPlan plan;
      std::string why;
      plan.configText =
          RunConfiguration(baseConfig, study.combinations[c].settings, seed, durationMs, &why);
      if (plan.configText.empty()) return Usage(why);
      plan.scriptText = script;
      plan.durationMs = durationMs;
      plan.bufferCapacity = static_cast<int32_t>(baseBuffer);
      for (const Setting& s : study.combinations[c].settings) {
        if (s.key == "buffer") plan.bufferCapacity = std::atoi(s.value.c_str());
      }
      plans.push_back(plan);
    }
  }

  int jobs = o.jobs;
  if (jobs <= 0) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    jobs = cores > 0 ? static_cast<int>(cores) : 1;
  }
  const bool bar = isatty(STDERR_FILENO) == 1;
  std::map<pid_t, Job> running;
  size_t next = 0, done = 0;
  std::string failure;
  if (bar) Progress(0, plans.size());
  while ((failure.empty() && next < plans.size()) || !running.empty()) {
    while (failure.empty() && next < plans.size() && static_cast<int>(running.size()) < jobs) {
      // The parent makes the run's folder and removes it, so that a run
      // whose process dies leaves nothing behind.
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern =
          std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/trovik-study-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        failure = "cannot make a run folder: " + std::string(std::strerror(errno));
        break;
      }
      plans[next].folder = pattern;
      int fds[2];
      if (pipe(fds) != 0) {
        fs::remove_all(pattern);
        failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        break;
      }
      std::fflush(stdout);
      std::fflush(stderr);
      const pid_t pid = fork();
      if (pid < 0) {
        failure = std::string("cannot start a run: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        fs::remove_all(pattern);
        break;
      }
      if (pid == 0) {
        close(fds[0]);
        for (const auto& [other, job] : running) close(job.fd);
        const RunResult r = RunStudy(plans[next]);
        const char* p = reinterpret_cast<const char*>(&r);
        size_t left = sizeof r;
        while (left > 0) {
          const ssize_t n = write(fds[1], p, left);
          if (n <= 0) _exit(3);
          p += n;
          left -= static_cast<size_t>(n);
        }
        _exit(0);
      }
      close(fds[1]);
      running[pid] = {next, fds[0]};
      ++next;
    }
    if (running.empty()) break;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      failure = std::string("waiting for a run: ") + std::strerror(errno);
      break;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const Job job = it->second;
    running.erase(it);
    std::error_code ignored;
    fs::remove_all(plans[job.index].folder, ignored);
    RunRecord& record = study.runs[job.index];
    size_t got = 0;
    char* p = reinterpret_cast<char*>(&record.result);
    while (got < sizeof record.result) {
      const ssize_t n = read(job.fd, p + got, sizeof record.result - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(job.fd);
    ++done;
    if (bar) Progress(done, plans.size());
    const std::string name = RunName(study, record);
    if (got != sizeof record.result) {
      char why[96];
      if (WIFSIGNALED(status)) {
        std::snprintf(why, sizeof why, "its process ended with signal %d", WTERMSIG(status));
      } else {
        std::snprintf(why, sizeof why, "its process ended with status %d and no result",
                      WEXITSTATUS(status));
      }
      if (failure.empty()) failure = "run " + name + ": " + why;
    } else if (record.result.setupError[0] != '\0') {
      if (failure.empty()) failure = "run " + name + ": " + record.result.setupError;
    } else if (!record.result.conserved) {
      if (failure.empty()) {
        failure = "run " + name + ": parts not conserved " + record.result.conservationText;
      }
    }
  }
  if (bar && done != plans.size()) std::fprintf(stderr, "\n");
  if (!failure.empty()) {
    std::fprintf(stderr, "trovik-study: %s\n", failure.c_str());
    return 1;
  }

  const std::string out = o.csv ? CsvText(study) : o.json ? JsonText(study) : TableText(study);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!o.svg.empty()) {
    std::ofstream svg(o.svg, std::ios::binary);
    svg << SvgText(study);
    if (!svg) {
      std::fprintf(stderr, "trovik-study: cannot write %s\n", o.svg.c_str());
      return 1;
    }
  }
  return 0;
}
