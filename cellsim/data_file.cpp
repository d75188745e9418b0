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

bool OpenEventLogFile(const std::string& path, const std::string& baseDir, FILE*& out,
                      std::string& problem, std::string* opened) {
  std::string full = path.empty() || IsAbsolutePath(path) || baseDir.empty() || baseDir == "."
                         ? path
                         : JoinPath(baseDir, path);
  std::string reason;
  if (OpenLogForNewRun(full, out, reason)) {
    if (opened != nullptr) *opened = full;
    return true;
  }
  problem = "Cannot open the event log " + full + ": " + reason + ".";
  return false;
}

}  // namespace cellsim
