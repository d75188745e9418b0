// Records the replay tests' seeded run (seeded_run.h) into a folder, for a
// replay by another build: the Windows build records it under Wine, the
// Linux build's trovik-trace replays it.
// Usage: record_seeded_trace TRACE_FOLDER
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/recorder/trace_test_util.h"
#include "tests/replay/seeded_run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_seeded_trace TRACE_FOLDER\n");
    return 2;
  }
  // Absolute before the run moves into its scenario folder.
  std::error_code error;
  const std::filesystem::path traces = std::filesystem::absolute(argv[1], error);
  std::filesystem::create_directories(traces, error);
  if (error) {
    std::fprintf(stderr, "record_seeded_trace: %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  TempFolder scenario;
  if (scenario.path.empty()) {
    std::fprintf(stderr, "record_seeded_trace: no temporary folder\n");
    return 1;
  }
  const std::string why = RecordSeededRun(REPLAY_SCENARIO_DIR, scenario.path, traces.string());
  if (!why.empty()) {
    std::fprintf(stderr, "record_seeded_trace: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s\n", traces.string().c_str());
  return 0;
}
