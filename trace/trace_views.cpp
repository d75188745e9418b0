/*
 * Turns the reader's records into three views: a text summary of each run, the timeline model and
 * one JSON object per line. Each sink gets records one at a time through Event and keeps its own
 * state between them: the summary resets its figures in FinishRun, which runs when the next run
 * begins or at Finish, while the timeline sink keeps one model for every run it is given. Calls
 * are recognised by comparing a record's first field with entry point indexes looked up once by
 * name. A call's fields from index 2 on are its parameters, and the helpers look through those by
 * tag.
 */
#include "trace/trace_views.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "robotlib/klv_api.h"
#include "text/cp1252.h"
#include "text/json_string.h"

namespace {

// Indexes of the entry points the views read, by name.
int64_t IndexOf(const char* name) {
  // Built on the first call from every index TraceCallName names, so a name maps to the index the
  // reader would report for it.
  static std::map<std::string, int64_t> indexes = [] {
    std::map<std::string, int64_t> m;
    for (int64_t i = 0; i < kKlvEntryPointCount; ++i) m[TraceCallName(i)] = i;
    return m;
  }();
  const auto it = indexes.find(name);
  // -1 for a name that is not listed, which no call record's index is expected to equal, so the
  // checks that compare against it never match.
  return it != indexes.end() ? it->second : -1;
}

// Filled when Known first builds its static copy; each member is an entry point index or -1.
struct Calls {
  int64_t macroExecute = IndexOf("klvScriptMacroExecute");
  int64_t scriptRunning = IndexOf("klvScriptRunning");
  int64_t switchValue = IndexOf("klvSwitchValueGet");
  int64_t switchMod = IndexOf("klvSwitchModGet");
  int64_t responding = IndexOf("klvLptEiResponding");
  int64_t syntaxErr = IndexOf("klvSyntaxErr");
  int64_t configLoad = IndexOf("klvConfigFileLoad");
};
const Calls& Known() {
  static const Calls calls;
  return calls;
}

// The value an out number of a call was left with; -1 when there is none.
int64_t OutValue(const TraceEvent& e, size_t n = 0) {
  // Fields 0 and 1 are the call's index and status; only out numbers are counted, so n = 1 is the
  // second out number, whatever lies between.
  for (size_t i = 2; i < e.fields.size(); ++i) {
    if (e.fields[i].tag == kTagOutInt && n-- == 0) return e.fields[i].number;
  }
  return -1;
}

// The first text parameter of a call.
std::string TextParam(const TraceEvent& e) {
  for (size_t i = 2; i < e.fields.size(); ++i) {
    if (e.fields[i].tag == kTagText) return e.fields[i].text;
  }
  return std::string();
}

// The n-th plain number parameter of a call.
int64_t IntParam(const TraceEvent& e, size_t n) {
  // Counts only plain number parameters: IntParam(e, 1) skips out numbers and texts and gives the
  // second plain number.
  for (size_t i = 2; i < e.fields.size(); ++i) {
    if (e.fields[i].tag == kTagInt && n-- == 0) return e.fields[i].number;
  }
  return -1;
}

std::string OneLine(const std::string& bytes) {
  // Converts to UTF-8 first, so bytes of multibyte characters (0x80 and up) pass the
  // control-character filter below; a newline becomes " / " and other control bytes except tab are
  // dropped, "\r" included.
  std::string text = Cp1252ToUtf8(bytes);
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " / ";
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
      out += c;
    }
  }
  return out;
}

const char* AnswerName(int64_t answer) {
  switch (answer) {
    case 1:
      return "OK";
    case 2:
      return "Cancel";
    case 4:
      return "Retry";
    case 6:
      return "Yes";
    case 7:
      return "No";
    case 0:
      return "(not shown)";
    default:
      return "?";
  }
}

std::string Seconds(int64_t us) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

std::string Version(int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  char text[16];
  std::snprintf(text, sizeof text, "%02x.%02x.%02x.%02x", (u >> 24) & 0xFF, (u >> 16) & 0xFF,
                (u >> 8) & 0xFF, u & 0xFF);
  return text;
}

// Any box whose text contains this is counted as a time-out in the summary.
const char kTimeoutText[] = "Unknown error reading switch";

}  // namespace

std::string TraceJsonString(const std::string& bytes) {
  // The recorded bytes are Windows-1252, so they are converted to UTF-8 before being quoted for
  // JSON.
  return JsonString(Cp1252ToUtf8(bytes));
}

// --- summary ---

void SummarySink::Line(int64_t atUs, const std::string& text) {
  // The first line of each run sets the origin (RunBegins clears it), so every run's column starts
  // at 0.000.
  if (!haveOrigin_) {
    haveOrigin_ = true;
    originUs_ = atUs;
  }
  char head[32];
  std::snprintf(head, sizeof head, "%10.3f  ", static_cast<double>(atUs - originUs_) / 1e6);
  out += head + text + "\n";
}

void SummarySink::RunBegins(const TraceFileInfo& file) {
  // A new run ends the previous one: its macro table and counts are written before the new run's
  // heading.
  if (inRun_) FinishRun();
  inRun_ = true;
  haveOrigin_ = false;
  char when[64] = "?";
  const time_t t = static_cast<time_t>(file.wallClock);
  tm utc{};
#ifdef _WIN32
  const bool known = gmtime_s(&utc, &t) == 0;
#else
  const bool known = gmtime_r(&t, &utc) != nullptr;
#endif
  // The header's wall clock is taken as seconds since the epoch; when it cannot be converted, "?"
  // stands in the heading.
  if (known) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  char text[160];
  std::snprintf(text, sizeof text, "Run of the panel (process %u) started %s\n", file.pid, when);
  out += text;
}

void SummarySink::Gap(const std::string& what) {
  out += "            GAP: " + what + "\n";
}

bool SummarySink::Event(const TraceEvent& e) {
  const Calls& k = Known();
  switch (e.kind) {
    case kTraceStart:
      Line(e.startUs, "recorder on (" + OneLine(e.Text(0)) + "), ring of at most " +
                          std::to_string(e.Int(1)) + " bytes");
      break;
    case kTraceLibrary: {
      std::string text = "library " + OneLine(e.Text(1)) + " (asked for " + OneLine(e.Text(0)) +
                         "), version " + Version(e.Int(2));
      if (e.Int(2) != e.Int(3)) {
        text +=
            ", expected " + Version(e.Int(3)) + "; the operator answered " + AnswerName(e.Int(4));
      }
      if (e.Int(5) != 0) text += "; bind failed with status " + std::to_string(e.Int(5));
      Line(e.startUs, text);
      break;
    }
    case kTraceCall: {
      ++calls_;
      const int64_t call = e.Int(0);
      const int64_t status = e.Int(1);
      // A configuration load starts a stretch in which captions are shown and the first failing
      // call is named; a macro start also ends that stretch.
      if (call == k.configLoad) {
        configuring_ = true;
        Line(e.startUs,
             "configuration " + OneLine(TextParam(e)) +
                 (status == 0 ? ": loaded" : ": failed, status " + std::to_string(status)));
      } else if (configuring_ && status != 0) {
        Line(e.startUs, "configuration stopped at " + TraceCallName(call) + ", status " +
                            std::to_string(status));
        configuring_ = false;
      }
      if (call == k.macroExecute) {
        configuring_ = false;
        // Only a macro that started successfully is timed; a later start replaces the open name
        // without counting it.
        if (status == 0) {
          openMacro_ = OneLine(TextParam(e));
          macroStartUs_ = e.startUs;
        }
      } else if (call == k.scriptRunning && status == 0 && OutValue(e) == 0 &&
                 !openMacro_.empty()) {
        // A poll that reports the script no longer running closes the open macro: its time runs
        // from the start of the execute call to the end of that poll, added under the macro's
        // name, with first-seen order kept in macroOrder_.
        MacroFigures& m = macros_[openMacro_];
        if (m.count == 0) macroOrder_.push_back(openMacro_);
        ++m.count;
        const int64_t d = e.endUs - macroStartUs_;
        m.totalUs += d;
        m.maxUs = std::max(m.maxUs, d);
        openMacro_.clear();
      } else if (call == k.switchMod) {
        // Starts from -1 after each reading, so three mod polls before the next value reading
        // count as two; a reading with none counts as zero.
        ++pollsThisReading_;
      } else if (call == k.switchValue) {
        ++readings_;
        const int64_t polls = std::max<int64_t>(pollsThisReading_, 0);
        polls_ += polls;
        maxPolls_ = std::max(maxPolls_, polls);
        pollsThisReading_ = -1;
      } else if (call == k.responding && status == 0) {
        const int64_t responding = OutValue(e);
        // An outage opens at the first check that answers 0 and closes at the first that answers
        // 1, measured to the end of that check; repeated answers change nothing.
        if (responding == 0 && !eiDown_) {
          eiDown_ = true;
          eiDownSinceUs_ = e.startUs;
          Line(e.startUs, "Ei not responding");
        } else if (responding == 1 && eiDown_) {
          eiDown_ = false;
          outagesUs_.push_back(e.endUs - eiDownSinceUs_);
          Line(e.startUs, "Ei back after " + Seconds(e.endUs - eiDownSinceUs_));
        }
      }
      // Configuration loads are left out here because their line above already gives the status.
      if (status != 0 && call != k.configLoad) {
        Line(e.startUs, TraceCallName(call) + " failed, status " + std::to_string(status));
      }
      break;
    }
    case kTraceCaption:
      // What the configuration left on the window's three labels.
      if (configuring_ && (e.Text(0) == "lbEiInfo" || e.Text(0) == "lbRobotInfo" ||
                           e.Text(0) == "lbScriptAssigned")) {
        Line(e.startUs, "  " + OneLine(e.Text(0)) + ": " + OneLine(e.Text(1)));
      }
      break;
    case kTraceBoxOpen:
      pendingBoxText_ = e.Text(0);
      ++boxes_;
      if (e.Text(0).find(kTimeoutText) != std::string::npos) ++timeouts_;
      Line(e.startUs, "box \"" + OneLine(e.Text(1)) + "\": " + OneLine(e.Text(0)));
      break;
    case kTraceBoxClose:
      // The close record's own start and end give how long the box was showing.
      Line(e.endUs, std::string("  answered ") + AnswerName(e.Int(0)) + " after " +
                        Seconds(e.endUs - e.startUs));
      break;
    case kTraceEnd: {
      std::string text = "end: exit code " + std::to_string(e.Int(0));
      if (e.Int(0) == -1) text = "end: the process exited (exit code not known)";
      if (e.Int(1) != 0) text += ", signal " + std::to_string(e.Int(1));
      Line(e.startUs, text);
      break;
    }
    default:
      break;
  }
  return true;
}

void SummarySink::FinishRun() {
  // Each name in macroOrder_ has a count of at least one, so the mean below never divides by zero.
  if (!macroOrder_.empty()) out += "Macros (runs, mean, max):\n";
  for (const std::string& name : macroOrder_) {
    const MacroFigures& m = macros_[name];
    char text[256];
    std::snprintf(text, sizeof text, "  %-22s %6" PRId64 "  %9.3f s  %9.3f s\n", name.c_str(),
                  m.count, static_cast<double>(m.totalUs) / 1e6 / static_cast<double>(m.count),
                  static_cast<double>(m.maxUs) / 1e6);
    out += text;
  }
  if (!openMacro_.empty()) out += "  " + openMacro_ + " was still running at the end\n";
  char text[256];
  std::snprintf(text, sizeof text,
                "Switch readings: %" PRId64 ", polls per reading %.1f mean, %" PRId64
                " max; %" PRId64 " time-out(s)\n",
                readings_,
                readings_ > 0 ? static_cast<double>(polls_) / static_cast<double>(readings_) : 0.0,
                maxPolls_, timeouts_);
  out += text;
  std::snprintf(text, sizeof text, "Ei outages: %zu%s", outagesUs_.size(),
                eiDown_ ? " (and one still open at the end)" : "");
  out += text;
  // At most twenty outage durations are listed; the count above includes all of them.
  for (size_t i = 0; i < outagesUs_.size() && i < 20; ++i) {
    out += (i == 0 ? ": " : ", ") + Seconds(outagesUs_[i]);
  }
  out += "\n";
  std::snprintf(text, sizeof text, "Boxes: %" PRId64 "; library calls: %" PRId64 "\n", boxes_,
                calls_);
  out += text;
  macros_.clear();
  macroOrder_.clear();
  openMacro_.clear();
  // Every per-run figure goes back to its starting value so the next run's summary starts from
  // nothing.
  readings_ = polls_ = maxPolls_ = timeouts_ = boxes_ = calls_ = 0;
  pollsThisReading_ = -1;
  eiDown_ = false;
  outagesUs_.clear();
  configuring_ = false;
}

void SummarySink::Finish() {
  if (inRun_) FinishRun();
  inRun_ = false;
}

// --- timeline ---

int64_t TimelineSink::Ms(int64_t us) {
  if (!haveOrigin_) {
    haveOrigin_ = true;
    // The first time converted sets the origin, or zero with fromZero; integer division truncates
    // and earlier times clamp to 0: origin 5000000 us and 5002999 us give 2 ms.
    originUs_ = fromZero_ ? 0 : us;
  }
  const int64_t ms = (us - originUs_) / 1000;
  const int64_t t = std::max<int64_t>(ms, 0);
  // Every converted time can push the axis end, so endMs covers the latest start or end seen.
  if (t > timeline.endMs) timeline.endMs = t;
  return t;
}

bool TimelineSink::Event(const TraceEvent& e) {
  const Calls& k = Known();
  // Both ends are converted before anything else so every record extends the axis, even one that
  // adds nothing to the model.
  const int64_t t = Ms(e.startUs);
  const int64_t tEnd = Ms(e.endUs);
  ++timeline.events;
  ++timeline.lines;
  Timeline& tl = timeline;
  if (e.kind == kTraceCall) {
    const int64_t call = e.Int(0);
    const int64_t status = e.Int(1);
    if (call == k.macroExecute && status == 0) {
      // A macro started while the last bar is still open ends that bar here with "?", never before
      // its own start.
      if (!tl.macros.empty() && !tl.macros.back().ended) {
        tl.macros.back().ended = true;
        tl.macros.back().how = "?";
        tl.macros.back().endMs = std::max(t, tl.macros.back().startMs);
      }
      MacroBar bar;
      bar.name = Cp1252ToUtf8(TextParam(e));
      bar.startMs = bar.endMs = t;
      tl.macros.push_back(bar);
    } else if (call == k.scriptRunning && status == 0 && OutValue(e) == 0 && !tl.macros.empty() &&
               !tl.macros.back().ended) {
      MacroBar& bar = tl.macros.back();
      // The bar ends where the poll that found the macro stopped ends.
      bar.endMs = std::max(tEnd, bar.startMs);
      bar.how = "done";
      bar.ended = true;
    } else if (call == k.switchValue && status == 0) {
      // The second plain number is taken as the switch number: switch 1 clears the word, each of 1
      // to 7 that reads 1 sets bit n-1, and switch 7 records the word when it differs from the
      // last; switches 2 and 5 on give 18.
      const int64_t n = IntParam(e, 1);
      if (n == 1) word_ = 0;
      if (n >= 1 && n <= 7 && OutValue(e) == 1) word_ |= 1 << (n - 1);
      if (n == 7 && word_ != lastWord_) {
        tl.switches.push_back({tEnd, word_});
        lastWord_ = word_;
      }
    } else if (call == k.responding && status == 0) {
      const int64_t responding = OutValue(e);
      if (responding == 0 && !tl.eiDown) {
        tl.eiDown = true;
        tl.eiDownSince = t;
      } else if (responding == 1 && tl.eiDown) {
        tl.eiDown = false;
        // The outage ends at the start of the check that answered 1, never before it began.
        tl.eiOutages.push_back({tl.eiDownSince, std::max(t, tl.eiDownSince)});
      }
    } else if (call == k.syntaxErr && status == 0 && OutValue(e) == 1) {
      std::string text = "syntax error";
      // Names the last macro bar, whether it has ended or not.
      if (!tl.macros.empty()) text += " in " + tl.macros.back().name;
      tl.markers.push_back({t, "syntax_error", text});
    } else if (call == k.configLoad && status == 0) {
      tl.markers.push_back({t, "load", "configuration loaded"});
    }
  } else if (e.kind == kTraceBoxOpen) {
    boxText_ = OneLine(e.Text(0));
  } else if (e.kind == kTraceBoxClose) {
    // A box appears as one marker at its close, with the text of the last box opened and the
    // answer given.
    tl.markers.push_back({t, "fault", boxText_ + " (" + AnswerName(e.Int(0)) + ")"});
  }
  return true;
}

void TimelineSink::Finish() {
  // Only TimelineFinish is called; what is still open in the model is left as it stands.
  TimelineFinish(timeline);
}

// --- JSON Lines ---

void JsonlSink::RunBegins(const TraceFileInfo& file) {
  char text[160];
  std::snprintf(text, sizeof text,
                "{\"kind\":\"run\",\"pid\":%u,\"wall_clock\":%lld,\"first_file\":", file.pid,
                static_cast<long long>(file.wallClock));
  // The first file's name is quoted the same way as the recorded texts.
  out += text + TraceJsonString(file.name) + "}\n";
}

void JsonlSink::Gap(const std::string& what) {
  out += "{\"kind\":\"gap\",\"what\":" + TraceJsonString(what) + "}\n";
}

bool JsonlSink::Event(const TraceEvent& e) {
  char head[160];
  std::snprintf(head, sizeof head, "{\"t_us\":%lld,\"dur_us\":%lld,\"kind\":\"%s\"",
                static_cast<long long>(e.startUs), static_cast<long long>(e.endUs - e.startUs),
                TraceKindName(e.kind));
  out += head;
  auto num = [&](const char* key, size_t i) {
    // A field that is missing prints as 0, as Int gives.
    out += std::string(",\"") + key + "\":" + std::to_string(e.Int(i));
  };
  auto str = [&](const char* key, size_t i) {
    out += std::string(",\"") + key + "\":";
    // A null text, or any field that is not a text, prints as JSON null.
    out += i < e.fields.size() && e.fields[i].tag == kTagText ? TraceJsonString(e.Text(i))
                                                              : std::string("null");
  };
  switch (e.kind) {
    case kTraceStart:
      str("panel", 0);
      num("max_bytes", 1);
      break;
    case kTraceLibrary:
      str("file", 0);
      str("path", 1);
      num("version", 2);
      num("expected", 3);
      num("answer", 4);
      num("status", 5);
      break;
    case kTraceCall: {
      out += ",\"call\":" + TraceJsonString(TraceCallName(e.Int(0)));
      num("status", 1);
      out += ",\"args\":[";
      // Parameters follow in recorded order; out values become {"out": value} so they stay apart
      // from the values passed in.
      for (size_t i = 2; i < e.fields.size(); ++i) {
        if (i > 2) out += ',';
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
          default:
            out += "null";
            break;
        }
      }
      out += "]";
      // Only calls and sleeps carry the unfolded flag; the times of such records are spread evenly
      // over their run record's time.
      if (e.unfolded) out += ",\"unfolded\":true";
      break;
    }
    case kTraceSleep:
      num("ms", 0);
      if (e.unfolded) out += ",\"unfolded\":true";
      break;
    case kTraceBoxOpen:
      str("text", 0);
      str("caption", 1);
      num("style", 2);
      break;
    case kTraceBoxClose:
      num("answer", 0);
      break;
    case kTraceCaption:
      str("control", 0);
      str("text", 1);
      break;
    case kTraceVisible:
      str("control", 0);
      num("visible", 1);
      break;
    case kTraceEnd:
      num("exit_code", 0);
      num("signal", 1);
      break;
    default:
      break;
  }
  out += "}\n";
  return true;
}
