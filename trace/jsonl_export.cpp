/*
 * Writes a trace as JSON lines into out while the reader drives the sink: one line for each run,
 * file header and gap, and one for each record. RunBegins resets the run origin, and each Event
 * notes its record in it before its t_us is taken as the time since that origin. A record's line
 * holds the kind's fixed fields in order, then its call parameters as an args list, then, for a
 * record unfolded from a run record, that run record's numbers.
 */
#include "trace/jsonl_export.h"

#include <cstdio>

#include "text/cp1252.h"
#include "text/json_string.h"

// Every text from the trace is taken as Windows-1252 bytes and becomes a quoted UTF-8 JSON string.
std::string TraceJsonString(const std::string& bytes) {
  return JsonString(Cp1252ToUtf8(bytes));
}

void JsonlSink::RunBegins(const TraceFileInfo& file) {
  // Reset so that the new run's times do not count from the run before it.
  origin_.Reset();
  char text[160];
  std::snprintf(text, sizeof text,
                "{\"kind\":\"run\",\"pid\":%u,\"wall_clock\":%lld,\"first_file\":", file.pid,
                static_cast<long long>(file.wallClock));
  // The name is appended outside snprintf, so a name of any length is not cut off by the fixed
  // buffer.
  out += text + TraceJsonString(file.name) + "}\n";
}

void JsonlSink::FileBegins(const TraceFileInfo& file) {
  char text[200];
  std::snprintf(text, sizeof text,
                ",\"version\":%u,\"header_size\":%u,\"pid\":%u,\"wall_clock\":%lld,"
                "\"sequence\":%u,\"base_us\":%lld}\n",
                static_cast<unsigned>(file.version), static_cast<unsigned>(file.headerSize),
                file.pid, static_cast<long long>(file.wallClock), file.sequence,
                static_cast<long long>(file.baseUs));
  // The numbers are formatted first and appended after the name, which is why the format starts
  // with a comma and closes the object.
  out += "{\"kind\":\"file\",\"name\":" + TraceJsonString(file.name) + text;
}

void JsonlSink::Gap(const std::string& what) {
  out += "{\"kind\":\"gap\",\"what\":" + TraceJsonString(what) + "}\n";
}

bool JsonlSink::Event(const TraceEvent& e) {
  origin_.Note(e);
  char head[192];
  // An unfolded record has no duration of its own, so dur_us is left out and its times are taken
  // from the run's start.
  if (e.unfolded) {
    std::snprintf(head, sizeof head, "{\"t_us\":%lld,\"abs_us\":%lld,\"kind\":\"%s\"",
                  static_cast<long long>(origin_.Since(e.runStartUs)),
                  static_cast<long long>(e.runStartUs), TraceKindName(e.kind));
  } else {
    std::snprintf(
        head, sizeof head, "{\"t_us\":%lld,\"abs_us\":%lld,\"dur_us\":%lld,\"kind\":\"%s\"",
        static_cast<long long>(origin_.Since(e.startUs)), static_cast<long long>(e.startUs),
        static_cast<long long>(e.endUs - e.startUs), TraceKindName(e.kind));
  }
  out += head;
  const TraceKindInfo* info = TraceKindInfoOf(e.kind);
  if (info != nullptr) {
    for (size_t i = 0; i < info->fieldCount; ++i) {
      out += std::string(",\"") + info->fields[i].key + "\":";
      switch (info->fields[i].type) {
        case kTraceFieldText:
          // A text field that is missing or not tagged as text is written as null.
          out += i < e.fields.size() && e.fields[i].tag == kTagText ? TraceJsonString(e.Text(i))
                                                                    : std::string("null");
          break;
        case kTraceFieldInt:
          out += std::to_string(e.Int(i));
          break;
        case kTraceFieldEntry:
          out += TraceJsonString(TraceCallName(e.Int(i)));
          break;
      }
    }
    if (info->params) {
      out += ",\"args\":[";
      // Parameters are the fields after the kind's fixed ones; every element but the first is
      // preceded by a comma.
      for (size_t i = info->fieldCount; i < e.fields.size(); ++i) {
        if (i > info->fieldCount) out += ',';
        const TraceField& f = e.fields[i];
        switch (f.tag) {
          case kTagInt:
            out += std::to_string(f.number);
            break;
          case kTagOutInt:
            out += "{\"out\":" + std::to_string(f.number) + "}";
            break;
          case kTagText:
            out += TraceJsonString(f.text);
            break;
          case kTagOutText:
            out += "{\"out\":" + TraceJsonString(f.text) + "}";
            break;
          case kTagNullOut:
            out += "{\"out\":null}";
            break;
          // Any other tag, including a null text or buffer, is written as null.
          default:
            out += "null";
            break;
        }
      }
      out += "]";
    }
    // The run record is written only for kinds that can fold.
    if (info->folds && e.unfolded) {
      char run[192];
      std::snprintf(run, sizeof run,
                    ",\"unfolded\":{\"period\":%lld,\"count\":%lld,\"index\":%lld,"
                    "\"run_abs_us\":%lld,\"run_dur_us\":%lld}",
                    static_cast<long long>(e.runPeriod), static_cast<long long>(e.runCount),
                    static_cast<long long>(e.runIndex), static_cast<long long>(e.runStartUs),
                    static_cast<long long>(e.runEndUs - e.runStartUs));
      out += run;
    }
  }
  out += "}\n";
  // Never fails, so the reader always goes on to the next record.
  return true;
}
