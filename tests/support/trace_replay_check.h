// The flight recorder of a panel binary that a test starts, recording into
// a folder of the test's own (never the user's state folder), and the
// replay of what it recorded: trovik-trace replay re-enacts the run through
// the panel's code and must find it identical to what the real binary did.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

// The variables to take from the panel's environment, and the ones to give
// it, so that it records into traces.
inline const std::vector<std::string> kRecorderVariables = {"TROVIK_TRACE_DIR", "TROVIK_TRACE_MAX"};
inline std::vector<std::string> RecordInto(const std::filesystem::path& traces) {
  return {"TROVIK_TRACE_DIR=" + traces.string(), "TROVIK_TRACE_MAX=67108864"};
}

// Replays the run recorded in traces with the tool (trovik-trace) and
// expects it identical; the tool's outputs go through files in scratch.
inline void ExpectReplaysIdentically(const std::string& tool, const std::filesystem::path& traces,
                                     const std::filesystem::path& scratch) {
  const ToolRun r = RunTool("", tool, {"replay", traces.string()}, scratch);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("identical: ", 0), 0u) << r.out << r.err;
}
