// trovik-study: throughput studies of the sorting cell. Every combination of
// the varied configuration keys, with every seed, is one run of the panel's
// own code against the simulated cell in virtual time, each in a process of
// its own (the window, the library binding and the library are process-wide);
// the runs are spread over the cores and their figures printed as one table.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "study/calibrate.h"
#include "study/run_pool.h"
#include "study/study_config.h"
#include "study/study_report.h"
#include "study/study_run.h"
#include "trovik/install_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr char kName[] = "trovik-study";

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
  std::string traces;
};

// The help: the options, then the keys --vary takes, read from their one list.
std::string HelpText() {
  std::string text =
      "usage: trovik-study [--config FILE] [--script FILE] [--hours H] [--seeds N]\n"
      "                    [--vary KEY=V1,V2,...]... [--jobs J] [--csv | --json]\n"
      "                    [--svg FILE] [--traces DIR]\n"
      "       trovik-study calibrate TRACE... [-o cell.klc] [--check] ...\n"
      "                    (the cell fitted to the panel's traces: calibrate --help)\n"
      "Runs the panel's own configuration sequence and sort cycle against the\n"
      "simulated cell in virtual time, for every combination of the varied keys and\n"
      "every seed, and prints one table of the cell's throughput.\n"
      "\n"
      "  --config FILE      base cell configuration (default: the shipped\n"
      "                     config_6an.klc)\n"
      "  --script FILE      cell script (default: the shipped tarefa3.klv)\n"
      "  --hours H          simulated duration of each run, 0 < H <= 10000 (default 8)\n"
      "  --seeds N          runs per combination, seeds from the configuration's seed\n"
      "                     on, 1 to 100000 (default 5)\n"
      "  --vary KEY=V1,V2   values of one key; repeatable, every combination is run\n"
      "  --jobs J           runs at the same time, 1 to 1024 (default: the number of\n"
      "                     cores)\n"
      "  --csv              the table as CSV on standard output\n"
      "  --json             the table and every run as JSON on standard output\n"
      "  --svg FILE         draw parts per hour against the first varied key\n"
      "  --traces DIR       keep each run's flight-recorder trace, in virtual time, in\n"
      "                     DIR/COMBINATION/seed-N (COMBINATION: key=value,... or base)\n"
      "  -h, --help         this text\n"
      "  --version          the version\n"
      "An option's value follows it (--hours 2) or is joined with = (--hours=2).\n"
      "\n"
      "Keys for --vary:\n";
  char line[256];
  for (const VariableKey& k : VariableKeys()) {
    std::snprintf(line, sizeof line, "  %-17s  %s\n", k.name, k.description);
    text += line;
  }
  std::snprintf(line, sizeof line,
                "  %-17s  the seeds themselves, instead of --seeds (the seed axis)\n", "seed");
  text += line;
  text +=
      "\n"
      "Runs with a fault are listed on their own in the table; the Ei outages the\n"
      "configuration schedules (ei_down, ei_down_rate) are part of the runs. A run\n"
      "that breaks conservation or cannot be made is a failure (1).\n";
  return text;
}

int Usage(const std::string& why) {
  return CliUsageError(kName, why);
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

// Parses the command line; -1 to go on, else the exit status (0: help or
// version shown).
int ParseOptions(int argc, char** argv, Options& o) {
  CLI::App app("", kName);
  CliSetup(app, HelpText());
  std::vector<std::string> vary;
  app.add_option("--config", o.config);
  app.add_option("--script", o.script);
  app.add_option("--svg", o.svg);
  app.add_option("--traces", o.traces);
  CliAddNumber(app, "--hours", o.hours, {"a duration in hours", 0, 10000, false, true});
  CliAddNumber(app, "--seeds", o.seeds, {"a number of runs", 1, 100000, true, false});
  CliAddNumber(app, "--jobs", o.jobs, {"a number of runs at a time", 1, 1024, true, false});
  app.add_option("--vary", vary)->allow_extra_args(false);
  app.add_flag("--csv", o.csv);
  app.add_flag("--json", o.json);
  if (const int status = CliParse(app, argc, argv); status >= 0) return status;

  long long n = 0;
  for (const std::string& assignment : vary) {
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
      // The seed axis replaces the count of seeds: both at once would leave
      // one of them unused.
      if (app.count("--seeds") > 0) {
        return Usage("--vary seed=... names the seeds themselves; it excludes --seeds");
      }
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
  if (o.csv && o.json) return Usage("--csv and --json exclude each other");
  bool all = false, one = false;
  for (const auto& [key, values] : o.vary) {
    all = all || key == "pallet_capacity";
    one = one || (key.rfind("pallet", 0) == 0 && key != "pallet_capacity");
  }
  if (all && one) return Usage("--vary pallet_capacity and palletN_capacity exclude each other");
  return CliRefuseOutputOverInput(kName, o.svg, {o.config, o.script});
}

std::string ExecutableDir() {
  std::error_code e;
  fs::path self = fs::read_symlink("/proc/self/exe", e);
  return e ? std::string(".") : self.parent_path().string();
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string Duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// The bar, the runs done, the time since the start and, once a run is done,
// an estimate of the time left at the pace so far.
void Progress(size_t done, size_t total, std::chrono::steady_clock::time_point start) {
  const int width = 40;
  const int filled = total ? static_cast<int>(width * done / total) : width;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string times = Duration(elapsed) + " elapsed";
  if (done > 0 && done < total) {
    times += ", about " + Duration(elapsed / done * (total - done)) + " left";
  }
  std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu runs, %s   ", filled,
               "########################################", width - filled, "", done, total,
               times.c_str());
  if (done == total) std::fprintf(stderr, "\r%*s\r", width + 72, "");
  std::fflush(stderr);
}

// The study's inputs: the base configuration and the script, read and
// checked.
struct Inputs {
  std::string givenConfig;  // as given, empty for the shipped one
  std::string baseConfig, script;
};

bool ReadInputs(Options& o, Inputs& in) {
  const fs::path data = fs::path(ExecutableDir()) / kLibraryDirFromExecutable / kDataDirFromLibrary;
  in.givenConfig = o.config;
  if (o.config.empty()) o.config = (data / "config_6an.klc").lexically_normal().string();
  if (o.script.empty()) o.script = (data / "tarefa3.klv").lexically_normal().string();
  std::string why;
  if (!ReadStudyFile(o.config, in.baseConfig, why) || !ReadStudyFile(o.script, in.script, why)) {
    std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
    return false;
  }
  // Every run copies the files under the panel's fixed names, which the
  // cell's messages would name: a file that does not read is named here.
  why = CheckStudyFiles(o.config, in.baseConfig, o.script, in.script);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
    return false;
  }
  return true;
}

// The study's combinations, every one with every seed, and a run's plan for
// each; -1 to go on, else the exit status.
int MakePlans(const Options& o, const Inputs& in, Study& study, std::vector<RunPlan>& plans) {
  study.hours = o.hours;
  study.baseConfig = BaseConfigName(in.givenConfig);
  study.calibratedFrom = CalibratedFrom(in.baseConfig);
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
    const std::string given = ConfigValue(in.baseConfig, "cell", "seed");
    if (!given.empty() && !ParseInt(given.c_str(), 0, LLONG_MAX, &first)) first = 1;
    for (int i = 0; i < o.seeds; ++i) seeds.push_back(static_cast<uint64_t>(first) + i);
  }
  const int64_t durationMs = static_cast<int64_t>(o.hours * 3.6e6 + 0.5);
  long long baseBuffer = 6;
  {
    const std::string b = ConfigValue(in.baseConfig, "cell", "buffer_capacity");
    if (!b.empty() && !ParseInt(b.c_str(), 0, 64, &baseBuffer)) baseBuffer = 6;
  }

  // Each run works in a folder of its own: the traces' folder is taken
  // from where the study was started.
  std::string traceRoot = o.traces;
  if (!traceRoot.empty()) {
    std::error_code failed;
    const fs::path absolute = fs::absolute(fs::path(traceRoot), failed);
    if (failed) {
      std::fprintf(stderr, "%s: %s: %s\n", kName, o.traces.c_str(), failed.message().c_str());
      return kExitFailed;
    }
    traceRoot = absolute.lexically_normal().string();
  }

  for (size_t c = 0; c < study.combinations.size(); ++c) {
    for (uint64_t seed : seeds) {
      RunRecord record;
      record.combination = c;
      record.seed = seed;
      study.runs.push_back(record);
      RunPlan plan;
      std::string why;
      plan.configText =
          RunConfiguration(in.baseConfig, study.combinations[c].settings, seed, durationMs, &why);
      if (plan.configText.empty()) return Usage(why);
      plan.scriptText = in.script;
      plan.durationMs = durationMs;
      plan.bufferCapacity = static_cast<int32_t>(baseBuffer);
      for (const Setting& s : study.combinations[c].settings) {
        if (s.key == "buffer") plan.bufferCapacity = std::atoi(s.value.c_str());
      }
      if (!o.traces.empty()) {
        plan.traceFolder = RunTraceFolder(traceRoot, study, record);
        if (const std::string made = MakeTraceFolder(plan.traceFolder); !made.empty()) {
          std::fprintf(stderr, "%s: %s\n", kName, made.c_str());
          return kExitFailed;
        }
      }
      plans.push_back(plan);
    }
  }
  return -1;
}

// Why a run that ended is a failure of the study, empty when it is not.
std::string RunFailure(const Study& study, const RunRecord& record, const PoolRun& run) {
  const std::string name = RunName(study, record);
  if (!run.delivered) {
    char why[96];
    if (run.signal != 0) {
      std::snprintf(why, sizeof why, "its process ended with signal %d", run.signal);
    } else {
      std::snprintf(why, sizeof why, "its process ended with status %d and no result",
                    run.exitStatus);
    }
    return "run " + name + ": " + why;
  }
  if (run.result.setupError[0] != '\0') return "run " + name + ": " + run.result.setupError;
  if (!run.result.conserved) {
    return "run " + name + ": parts not conserved " + run.result.conservationText;
  }
  return std::string();
}

// The runs, o.jobs at a time (default: one a core), with the progress bar
// when standard error is a terminal; each run's result in study.runs.
PoolOutcome MakeRuns(const Options& o, Study& study, std::vector<RunPlan>& plans) {
  PoolOptions pool;
  pool.jobs = o.jobs;
  if (pool.jobs <= 0) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    pool.jobs = cores > 0 ? static_cast<int>(cores) : 1;
  }
  pool.folderTag = "study";
  if (isatty(STDERR_FILENO) == 1) {
    const auto start = std::chrono::steady_clock::now();
    pool.progress = [start](size_t done, size_t total) { Progress(done, total, start); };
  }
  pool.collect = [&study](size_t index, const RunPlan&, const PoolRun& run) {
    RunRecord& record = study.runs[index];
    if (run.delivered) record.result = run.result;
    return RunFailure(study, record, run);
  };
  const PoolOutcome outcome = RunPool(plans, pool);
  if (pool.progress && outcome.done != plans.size()) std::fprintf(stderr, "\n");
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "calibrate") == 0) {
    const fs::path shipped =
        fs::path(ExecutableDir()) / kLibraryDirFromExecutable / kDataDirFromLibrary;
    return CalibrateMain(argc - 1, argv + 1, shipped.lexically_normal().string());
  }
  Options o;
  if (const int status = ParseOptions(argc, argv, o); status >= 0) return status;
  Inputs in;
  if (!ReadInputs(o, in)) return kExitFailed;
  Study study;
  std::vector<RunPlan> plans;
  if (const int status = MakePlans(o, in, study, plans); status >= 0) return status;

  // The picture's file is opened before the first run, so that a study of
  // hours is not lost to a path that cannot be written.
  FILE* svg = nullptr;
  if (!o.svg.empty()) {
    svg = std::fopen(o.svg.c_str(), "wb");
    if (svg == nullptr) {
      std::fprintf(stderr, "%s: cannot create %s: %s\n", kName, o.svg.c_str(),
                   std::strerror(errno));
      return kExitFailed;
    }
  }
  const PoolOutcome runs = MakeRuns(o, study, plans);
  if (runs.stopSignal != 0 || !runs.failure.empty()) {
    if (svg != nullptr) {
      std::fclose(svg);
      std::remove(o.svg.c_str());
    }
    if (runs.stopSignal != 0) {
      std::fprintf(stderr, "%s: interrupted; the runs' folders are removed\n", kName);
      return EndOnStopSignal(runs.stopSignal);
    }
    std::fprintf(stderr, "%s: %s\n", kName, runs.failure.c_str());
    return kExitFailed;
  }

  const std::string out = o.csv ? CsvText(study) : o.json ? JsonText(study) : TableText(study);
  bool written = CliWriteAll(kName, stdout, "", out);
  if (svg != nullptr) written = CliWriteAll(kName, svg, o.svg, SvgText(study)) && written;
  return written ? kExitDone : kExitFailed;
}
