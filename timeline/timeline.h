// A run of the simulated cell rebuilt from its event log (or of the panel
// from its trace), and its picture as SVG: the macros as a bar row, the
// operator's presses, the seven switches as traces, pallet and buffer fill
// over time.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

struct MacroBar {
  std::string name;  // UTF-8
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string how;  // how it ended: "done", "fault", ...; empty while open
  bool ended = false;
};

struct SwitchChange {
  int64_t t;
  int32_t word;  // bit n-1 = switch n
};

struct FillSample {
  int64_t t;
  int32_t buffer;
  int32_t pallets[3];
};

struct Marker {
  int64_t t;
  std::string event;  // "fault", "syntax_error", "pallet_replaced", "load", "box", "run", "press"
  std::string text;
};

struct Interval {
  int64_t startMs, endMs;
};

struct Timeline {
  // Built from the panel's trace rather than the cell's event log: its
  // times are the panel's recorded clock, its markers are the boxes it
  // showed ("box") and the runs of the panel ("run", drawn as a boundary),
  // and it knows nothing of the fill, so the picture leaves that chart out.
  bool panelTrace = false;
  int runs = 0;                  // runs of the panel in a panel trace
  std::vector<MacroBar> macros;  // in the order they started
  std::vector<SwitchChange> switches;
  std::vector<FillSample> fill;  // after every change, starting at 0
  std::vector<Marker> markers;
  std::vector<Interval> eiOutages;
  // The configuration file of the latest load, as the event log names it
  // (an absolute path); empty when the log names none.
  std::string configFile;
  int64_t endMs = 0;  // latest time seen
  int32_t maxFill = 0;
  int lines = 0;     // non-empty lines read
  int events = 0;    // lines that were events
  int badLines = 0;  // not JSON objects, or without a numeric "t" and a string "event"
  // Working state while reading, the reader's and the builder's own.
  bool eiDown = false;
  int64_t eiDownSince = 0;
  FillSample current{0, 0, {0, 0, 0}};
};

// Adds one line of the log. Blank lines are ignored; bad lines are counted
// and skipped. Events of unknown names are accepted and ignored.
void TimelineAddLine(Timeline& timeline, std::string_view line);
// Closes what is still open at the end of the log (a macro running, an Ei
// outage) and orders the samples by time.
void TimelineFinish(Timeline& timeline);
// The whole log text, line by line, then TimelineFinish.
Timeline TimelineFromText(std::string_view text);

// Building a timeline from another record of a run (the panel's trace), by
// the same steps that the log's reader takes; times in milliseconds. The
// working state stays the timeline's own. TimelineFinish closes the run.
// One more event, seen until lastMs.
void TimelineNoteEvent(Timeline& timeline, int64_t lastMs);
// A macro starts; one still open is closed as lost ("?").
void TimelineStartMacro(Timeline& timeline, int64_t t, const std::string& name);
// The open macro ends, how it ended ("done", ...).
void TimelineEndMacro(Timeline& timeline, int64_t t, const std::string& how);
// The Ei is lost, and back.
void TimelineEiLost(Timeline& timeline, int64_t t);
void TimelineEiBack(Timeline& timeline, int64_t t);
// The seven switches changed to word (bit n-1 = switch n).
void TimelineAddSwitches(Timeline& timeline, int64_t t, int32_t word);
void TimelineAddMarker(Timeline& timeline, int64_t t, const std::string& event,
                       const std::string& text);

// The SVG document (UTF-8).
std::string TimelineSvg(const Timeline& timeline);
// The fixed text metric that the picture places its texts by: the width in
// pixels of a UTF-8 text at font size px. A text drawn at baseline y takes
// y - 0.8 size to y + 0.2 size; no two of the picture's texts overlap.
double TimelineTextWidth(const std::string& utf8, double size, bool bold = false);
