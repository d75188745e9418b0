#include "study/run_pool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The signal that interrupted the runs, 0 while none has.
volatile std::sig_atomic_t gStopSignal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal) {
  gStopSignal = signal;
}

// Without SA_RESTART, so that the wait for a run returns at once.
void SetStopHandlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

void BlockStopSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  sigprocmask(how, &set, nullptr);
}

// One run under way.
struct Job {
  size_t index;
  int fd;
};

void RemoveFolder(const std::string& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, p + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// In the run's own process: the run made, its result written whole to fd,
// then the length of afterRun's bytes and the bytes.
[[noreturn]] void RunChild(const RunPlan& plan, const PoolOptions& options, int fd) {
  RunResult r;
  const std::string made = plan.traceFolder.empty() ? "" : MakeTraceFolder(plan.traceFolder);
  if (!made.empty()) {
    std::snprintf(r.setupError, sizeof r.setupError, "%s", made.c_str());
  } else {
    r = RunStudy(plan);
  }
  std::string extra = options.afterRun ? options.afterRun(plan, r) : std::string();
  if (extra.size() > kPoolExtraBytes) extra.resize(kPoolExtraBytes);
  const uint32_t size = static_cast<uint32_t>(extra.size());
  if (!WriteAll(fd, &r, sizeof r) || !WriteAll(fd, &size, sizeof size) ||
      !WriteAll(fd, extra.data(), extra.size())) {
    _exit(3);
  }
  _exit(0);
}

// Starts plans[index] in a process of its own; false with why when it
// cannot be started (nothing of it is left).
bool StartRun(std::vector<RunPlan>& plans, size_t index, const PoolOptions& options,
              std::map<pid_t, Job>& running, std::string& why) {
  // The parent makes the run's folder and removes it, so that a run whose
  // process dies leaves nothing behind.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/trovik-" +
                        options.folderTag + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    why = "cannot make a run folder: " + std::string(std::strerror(errno));
    return false;
  }
  RunPlan& plan = plans[index];
  plan.folder = pattern;
  if (!options.traceSubfolder.empty()) plan.traceFolder = pattern + "/" + options.traceSubfolder;
  int fds[2];
  if (pipe(fds) != 0) {
    why = std::string("cannot make a pipe: ") + std::strerror(errno);
    RemoveFolder(pattern);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // A stop signal waits until the run is in the list that is ended, and the
  // run itself ends on one as a default process does.
  BlockStopSignals(SIG_BLOCK);
  const pid_t pid = fork();
  if (pid < 0) {
    BlockStopSignals(SIG_UNBLOCK);
    why = std::string("cannot start a run: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    RemoveFolder(pattern);
    return false;
  }
  if (pid == 0) {
    SetStopHandlers(SIG_DFL);
    BlockStopSignals(SIG_UNBLOCK);
    close(fds[0]);
    for (const auto& [other, job] : running) close(job.fd);
    RunChild(plan, options, fds[1]);
  }
  close(fds[1]);
  running[pid] = {index, fds[0]};
  BlockStopSignals(SIG_UNBLOCK);
  return true;
}

// The run's result and afterRun's bytes, read whole from its pipe; false
// when it sent less.
bool ReadResult(int fd, PoolRun& run) {
  uint32_t size = 0;
  if (!ReadAll(fd, &run.result, sizeof run.result) || !ReadAll(fd, &size, sizeof size) ||
      size > kPoolExtraBytes) {
    return false;
  }
  run.extra.resize(size);
  return ReadAll(fd, run.extra.data(), size);
}

// Ends the runs under way and removes their folders.
void EndRuns(const std::vector<RunPlan>& plans, std::map<pid_t, Job>& running) {
  for (const auto& [pid, job] : running) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(job.fd);
    RemoveFolder(plans[job.index].folder);
  }
  running.clear();
}

}  // namespace

PoolOutcome RunPool(std::vector<RunPlan>& plans, const PoolOptions& options) {
  PoolOutcome outcome;
  const int jobs = options.jobs < 1 ? 1 : options.jobs;
  gStopSignal = 0;
  SetStopHandlers(&OnStopSignal);
  bool stopping = false;
  std::map<pid_t, Job> running;
  size_t next = 0;
  if (options.progress) options.progress(0, plans.size());
  while ((outcome.failure.empty() && gStopSignal == 0 && next < plans.size()) || !running.empty()) {
    if (gStopSignal != 0 && !stopping) {
      // Each run is ended; its folder is removed as it is reaped below.
      stopping = true;
      for (const auto& [pid, job] : running) kill(pid, SIGTERM);
    }
    while (outcome.failure.empty() && gStopSignal == 0 && next < plans.size() &&
           static_cast<int>(running.size()) < jobs) {
      if (!StartRun(plans, next, options, running, outcome.failure)) break;
      ++next;
    }
    if (running.empty()) break;
    // The wait looks at the stop signal every 10 ms: a signal that comes
    // between the loop's look at it and a blocking wait would otherwise be
    // seen only when a run ends by itself.
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid == 0) {
      const struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    if (pid < 0) {
      if (errno == EINTR) continue;
      if (outcome.failure.empty()) {
        outcome.failure = std::string("waiting for a run: ") + std::strerror(errno);
      }
      EndRuns(plans, running);
      break;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const Job job = it->second;
    running.erase(it);
    PoolRun run;
    run.delivered = ReadResult(job.fd, run);
    close(job.fd);
    if (WIFSIGNALED(status)) {
      run.signal = WTERMSIG(status);
    } else {
      run.exitStatus = WEXITSTATUS(status);
    }
    if (outcome.failure.empty() && gStopSignal == 0 && options.collect) {
      outcome.failure = options.collect(job.index, plans[job.index], run);
    }
    RemoveFolder(plans[job.index].folder);
    ++outcome.done;
    if (options.progress) options.progress(outcome.done, plans.size());
  }
  outcome.stopSignal = gStopSignal;
  // A signal from here on is the process's own again.
  if (outcome.stopSignal == 0) SetStopHandlers(SIG_DFL);
  return outcome;
}

int EndOnStopSignal(int signal) {
  SetStopHandlers(SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}
