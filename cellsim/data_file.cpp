#include "cellsim/data_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "cellsim/event_log_protocol.h"

namespace cellsim {

static_assert(std::string_view(kEventLogHeader) == event_log::kLogHead.View(),
              "the header a log is recognised by is its load line's start");

bool ReadDataFile(const std::string& name, const std::string& dataDir, std::string& text,
                  std::string& foundPath, std::string& problem) {
  std::string reason;
  std::string path = name;
  ReadResult r = ReadWholeFile(path, text, reason);
  if (r == ReadResult::NotFound && !NameHasFolder(name) && !dataDir.empty()) {
    std::string reason2;
    path = JoinPath(dataDir, name);
    r = ReadWholeFile(path, text, reason2);
    if (r == ReadResult::NotFound) {
      problem = reason + " (looked in the current directory and in " + dataDir + ")";
      return false;
    }
    reason = reason2;
  }
  if (r == ReadResult::Ok) {
    foundPath = path;
    return true;
  }
  if (r == ReadResult::TooLarge) {
    problem = "file larger than 1 MiB";
  } else if (r == ReadResult::NotRegular) {
    problem = path + " is not a regular file";
  } else {
    problem = path == name ? reason : path + ": " + reason;
  }
  return false;
}

bool WriteWholeFile(const char* path, const std::string& text, std::string& problem) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    problem = std::string(std::strerror(errno)) + ".";
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) problem = "write failed.";
  return ok;
}

std::string KeptEventLogName(const std::string& path, int number) {
  return path + "." + std::to_string(number);
}

namespace {

// Keeps the earlier run's log at full (see OpenEventLogFile). Anything at
// full but a log with lines in it is left to OpenLogForNewRun, which uses an
// empty file and refuses the rest. A failure halfway leaves every log it
// had moved under a name of its own: it only renames into free names.
bool KeepEarlierLog(const std::string& full, std::string& reason) {
  std::string why;
  if (ProbeLogSlot(full, why) != LogSlot::Log) return true;
  // The first free number; every number before it must hold a log.
  int gap = 1;
  for (; gap <= kKeptEventLogs; ++gap) {
    const std::string kept = KeptEventLogName(full, gap);
    const LogSlot slot = ProbeLogSlot(kept, why);
    if (slot == LogSlot::Missing) break;
    if (slot == LogSlot::Other) {
      reason = "the earlier log cannot be kept: " + kept + ": " + why;
      return false;
    }
  }
  if (gap > kKeptEventLogs) {
    gap = kKeptEventLogs;
    const std::string oldest = KeptEventLogName(full, gap);
    if (!RemoveLogFile(oldest, why)) {
      reason = "the oldest kept log " + oldest + " cannot be removed: " + why;
      return false;
    }
  }
  for (int n = gap; n >= 1; --n) {
    const std::string from = n == 1 ? full : KeptEventLogName(full, n - 1);
    const std::string to = KeptEventLogName(full, n);
    if (!RenameLogFile(from, to, why)) {
      reason = "the earlier log " + from + " cannot be kept as " + to + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

bool OpenEventLogFile(const std::string& path, const std::string& baseDir, FILE*& out,
                      std::string& problem, std::string* opened) {
  std::string full = path.empty() || IsAbsolutePath(path) || baseDir.empty() || baseDir == "."
                         ? path
                         : JoinPath(baseDir, path);
  std::string reason;
  if (KeepEarlierLog(full, reason) && OpenLogForNewRun(full, out, reason)) {
    if (opened != nullptr) *opened = full;
    return true;
  }
  problem = "Cannot open the event log " + full + ": " + reason + ".";
  return false;
}

}  // namespace cellsim
