// A trace of folded Ei polls built by the recorder's encoding, for the
// tests and the bench of what repeat records cost: a file of a few hundred
// bytes that stands for millions of polls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/trace_encoding.h"
#include "robotlib/klv_api.h"

// One run: its start, the library record (of `version`, as expected), one
// Ei poll (klvLptEiResponding answered 1), `runs` run records each
// repeating it kTraceMaxRunRecords times over runUs, and its end.
inline std::string RepeatedPollTrace(int runs, int64_t runUs, int32_t version) {
  std::vector<uint8_t> bytes;
  TraceAppendHeader(bytes, TraceHeader{4242, 1797000000, 0, 0});
  int64_t previous = 0;
  int64_t now = 0;
  auto add = [&](uint8_t kind, const TraceFields& f, int64_t durationUs) {
    previous = TraceAppendRecord(bytes, kind, previous, now, now + durationUs, f.Data(), f.Size());
    now += durationUs;
  };
  TraceFields start;
  TracePutStart(start, "trovik", int64_t{1} << 26);
  add(kTraceStart, start, 0);
  TraceFields library;
  TracePutLibrary(library, "VarnelDLL.dll", "/opt/cell/VarnelDLL.dll", version, version, 0, 0);
  add(kTraceLibrary, library, 0);
  TraceFields poll;
  TracePutCall(poll, kIndex_klvLptEiResponding, 0);
  const int32_t responding = 1;
  poll.OutInt(&responding);
  add(kTraceCall, poll, 1);
  for (int i = 0; i < runs; ++i) {
    TraceFields run;
    TracePutRun(run, 1, kTraceMaxRunRecords);
    add(kTraceRun, run, runUs);
  }
  TraceFields end;
  TracePutEnd(end, 0, 0);
  add(kTraceEnd, end, 0);
  return std::string(bytes.begin(), bytes.end());
}

// The shortest time a run record of kTraceMaxRunRecords can take: its
// records at kTraceMaxRecordsPerUs over its duration and the microsecond
// it starts in.
inline constexpr int64_t kFullRunUs =
    kTraceMaxRunRecords / static_cast<int64_t>(kTraceMaxRecordsPerUs) - 1;
