/*
 * Rebuilds a run of the cell from its event log, one line at a time. TimelineAddLine counts each
 * line and turns known events into macro bars, switch words, fill samples, markers and Ei outages.
 * The working fields eiDown, eiDownSince and current carry state from one line to the next.
 * TimelineFinish must come last: it closes a macro or outage still open at the latest time seen
 * and sorts switches and fill by time. The other Timeline functions build the same structure from
 * another record of a run through the same helpers.
 */
#include "timeline/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "timeline/event_log_reader.h"

namespace {

// Stamps the running counts with t and appends a copy, so fill holds one sample per change;
// maxFill tracks the largest single count (the buffer or any one pallet), not their sum.
void PushFill(Timeline& tl, int64_t t) {
  tl.current.t = t;
  tl.fill.push_back(tl.current);
  int32_t top = std::max(
      {tl.current.buffer, tl.current.pallets[0], tl.current.pallets[1], tl.current.pallets[2]});
  if (top > tl.maxFill) tl.maxFill = top;
}

// Does nothing when there is no macro or the last one already ended, so a repeated end, or an end
// with no start, is dropped. The end is clamped to the start: a bar started at 1000 and ended at
// 900 gets endMs 1000.
void CloseMacro(Timeline& tl, int64_t t, const std::string& how) {
  if (tl.macros.empty() || tl.macros.back().ended) return;
  MacroBar& bar = tl.macros.back();
  bar.endMs = std::max(t, bar.startMs);
  bar.how = how;
  bar.ended = true;
}

// A second loss while already down keeps the first time, so the outage runs from the earliest
// loss.
void EiDown(Timeline& tl, int64_t t) {
  if (tl.eiDown) return;
  tl.eiDown = true;
  tl.eiDownSince = t;
}

// A return without a prior loss is ignored, and the outage's end is clamped to its start.
void EiUp(Timeline& tl, int64_t t) {
  if (!tl.eiDown) return;
  tl.eiDown = false;
  tl.eiOutages.push_back({tl.eiDownSince, std::max(t, tl.eiDownSince)});
}

}  // namespace

void TimelineAddLine(Timeline& tl, std::string_view line) {
  namespace el = cellsim::event_log;
  EventLogReader reader;
  const EventLogReader::Line read = reader.Read(line);
  if (read == EventLogReader::Line::kBlank) return;
  ++tl.lines;
  // Bad lines count in lines and badLines but never in events.
  if (read == EventLogReader::Line::kBad) {
    ++tl.badLines;
    return;
  }
  ++tl.events;
  const int64_t t = reader.Time();
  // endMs only grows, so a line earlier than one before it never moves it back.
  if (t > tl.endMs) tl.endMs = t;
  const std::string_view event = reader.Event();

  if (event == el::kMacroStart) {
    TimelineStartMacro(tl, t, std::string(reader.Text(el::kMacro)));
  } else if (event == el::kMacroEnd) {
    const std::string_view how = reader.Text(el::kHow);
    // An end that names no how is recorded as done.
    CloseMacro(tl, t, std::string(how.empty() ? el::kHowDone : how));
  } else if (event == el::kSwitches) {
    int32_t word = reader.Int(el::kWord, -1);
    // Only seven-bit words (0 to 127) are kept; anything else, including a missing word read as
    // -1, turns the line from an event into a bad line.
    if (word >= 0 && word < 128) {
      tl.switches.push_back({t, word});
    } else {
      ++tl.badLines;
      --tl.events;
    }
  } else if (event == el::kPlace) {
    int32_t pallet = reader.Int(el::kPallet, 0);
    // A place into the buffer counts whatever the pallet; otherwise only pallets 1 to 3 change the
    // fill, and any other place is an event that changes nothing.
    if (reader.Text(el::kTo) == el::kPlaceBuffer) {
      ++tl.current.buffer;
      PushFill(tl, t);
    } else if (pallet >= 1 && pallet <= 3) {
      ++tl.current.pallets[pallet - 1];
      PushFill(tl, t);
    }
  } else if (event == el::kPick) {
    // A pick from the buffer never takes it below zero; picks from anywhere else change nothing.
    if (reader.Text(el::kFrom) == el::kPlaceBuffer && tl.current.buffer > 0) {
      --tl.current.buffer;
      PushFill(tl, t);
    }
  } else if (event == el::kPalletReplaced) {
    int32_t pallet = reader.Int(el::kPallet, 0);
    if (pallet >= 1 && pallet <= 3) {
      tl.current.pallets[pallet - 1] = 0;
      PushFill(tl, t);
      char text[64];
      std::snprintf(text, sizeof text, "pallet %d replaced", pallet);
      tl.markers.push_back({t, std::string(event), text});
    }
  } else if (event == el::kEiLost) {
    EiDown(tl, t);
  } else if (event == el::kEiBack) {
    EiUp(tl, t);
  } else if (event == el::kFault || event == el::kSyntaxError) {
    const std::string_view text = reader.Text(el::kText);
    const std::string_view macro = reader.Text(el::kMacro);
    int32_t row = reader.Int(el::kRow, 0);
    char where[96];
    std::snprintf(where, sizeof where, " (row %d)", row);
    std::string label = event == el::kFault ? "fault" : "syntax error";
    if (!macro.empty()) label += " in " + std::string(macro);
    // The row is added only when positive, so a missing row (read as 0) is left out: a fault in M
    // at row 4 with text x reads "fault in M (row 4): x".
    if (row > 0) label += where;
    if (!text.empty()) label += ": " + std::string(text);
    tl.markers.push_back({t, std::string(event), label});
  } else if (event == el::kLoad) {
    // A new configuration: the cell starts empty.
    CloseMacro(tl, t, "load");
    // A load ends any outage and any open macro at t, then resets every count to zero and records
    // that as a sample.
    EiUp(tl, t);
    tl.current = FillSample{t, 0, {0, 0, 0}};
    PushFill(tl, t);
    // The file the cell read, where the log names it.
    tl.configFile = std::string(reader.Text(el::kFile));
    tl.markers.push_back({t, std::string(event),
                          tl.configFile.empty() ? std::string("configuration loaded")
                                                : "configuration " + tl.configFile + " loaded"});
  }
}

void TimelineFinish(Timeline& tl) {
  if (!tl.macros.empty() && !tl.macros.back().ended) {
    MacroBar& bar = tl.macros.back();
    bar.endMs = std::max(tl.endMs, bar.startMs);  // still running when the log ends
  }
  if (tl.eiDown) {
    tl.eiOutages.push_back({tl.eiDownSince, tl.endMs});
    tl.eiDown = false;
  }
  // stable_sort keeps samples of equal time in reading order, so the last of them stays the state
  // from that time on.
  auto byTime = [](const auto& a, const auto& b) { return a.t < b.t; };
  std::stable_sort(tl.switches.begin(), tl.switches.end(), byTime);
  std::stable_sort(tl.fill.begin(), tl.fill.end(), byTime);
}

// Counts one line as an event without reading it; only endMs can change.
void TimelineNoteEvent(Timeline& tl, int64_t lastMs) {
  ++tl.lines;
  ++tl.events;
  if (lastMs > tl.endMs) tl.endMs = lastMs;
}

void TimelineStartMacro(Timeline& tl, int64_t t, const std::string& name) {
  CloseMacro(tl, t, "?");  // the end of the previous one was lost
  MacroBar bar;
  bar.name = name;
  bar.startMs = bar.endMs = t;
  tl.macros.push_back(bar);
}

void TimelineEndMacro(Timeline& tl, int64_t t, const std::string& how) {
  CloseMacro(tl, t, how);
}

void TimelineEiLost(Timeline& tl, int64_t t) {
  EiDown(tl, t);
}

void TimelineEiBack(Timeline& tl, int64_t t) {
  EiUp(tl, t);
}

void TimelineAddSwitches(Timeline& tl, int64_t t, int32_t word) {
  tl.switches.push_back({t, word});
}

void TimelineAddMarker(Timeline& tl, int64_t t, const std::string& event, const std::string& text) {
  tl.markers.push_back({t, event, text});
}

Timeline TimelineFromText(std::string_view text) {
  Timeline tl;
  size_t pos = 0;
  // The loop runs while pos <= size so that the part after the last newline, even an empty one, is
  // passed on too.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    TimelineAddLine(tl, text.substr(pos, end - pos));
    pos = end + 1;
  }
  TimelineFinish(tl);
  return tl;
}
