// trovik-trace import --jsonl: the JSON Lines of trovik-trace export
// (jsonl_export.h) back into trace files, byte for byte the ones exported,
// so that a trace can be edited as text and replayed.
//
// Each "file" line begins a file with its header; the record lines after
// it are its records, encoded as the recorder encodes them
// (recorder/trace_encoding.h) at the times "abs_us" and "dur_us" give ("t_us"
// is for reading and is not read back). The lines unfolded from one run
// record are folded into it again when they are still the repeats of the
// records before them, as the reader unfolded them; when an edit has made
// them differ (a status changed in a poll run, a line removed), they are
// written as records of their own, at the times the reader gave them, so
// that a replay compares each. The "run" and "gap" lines are for reading
// and are not read back. Texts are converted back to Windows-1252.
//
// A line that is not a JSON object, or is not what the export writes (an
// unknown kind or key, a missing field, a value of the wrong type or out of
// range, a text that Windows-1252 cannot hold or longer than the recorder
// keeps, a record before any "file" line) is refused, with its number and
// why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/trace_encoding.h"

struct TraceImportedFile {
  std::string name;  // as the "file" line names it
  TraceHeader header;
  std::vector<uint8_t> bytes;
};

// The files of an export, in the order of their "file" lines. False with
// error ("line N: why") at the first line refused; files then holds what
// was read before it.
bool TraceImportJsonl(std::string_view text, std::vector<TraceImportedFile>& files,
                      std::string& error);
