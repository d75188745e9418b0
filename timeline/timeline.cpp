#include "timeline/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "timeline/jsonl.h"

namespace {

void PushFill(Timeline& tl, int64_t t) {
  tl.current.t = t;
  tl.fill.push_back(tl.current);
  int32_t top = std::max(
      {tl.current.buffer, tl.current.pallets[0], tl.current.pallets[1], tl.current.pallets[2]});
  if (top > tl.maxFill) tl.maxFill = top;
}

int32_t IntField(const std::vector<JsonField>& fields, const char* key, int32_t fallback) {
  const JsonField* f = FindField(fields, key);
  if (f == nullptr || f->type != JsonField::kNumber || !(std::fabs(f->number) < 2e9)) {
    return fallback;
  }
  return static_cast<int32_t>(f->number);
}

std::string StringField(const std::vector<JsonField>& fields, const char* key) {
  const JsonField* f = FindField(fields, key);
  return f != nullptr && f->type == JsonField::kString ? f->text : std::string();
}

void CloseMacro(Timeline& tl, int64_t t, const std::string& how) {
  if (tl.macros.empty() || tl.macros.back().ended) return;
  MacroBar& bar = tl.macros.back();
  bar.endMs = std::max(t, bar.startMs);
  bar.how = how;
  bar.ended = true;
}

void EiDown(Timeline& tl, int64_t t) {
  if (tl.eiDown) return;
  tl.eiDown = true;
  tl.eiDownSince = t;
}

void EiUp(Timeline& tl, int64_t t) {
  if (!tl.eiDown) return;
  tl.eiDown = false;
  tl.eiOutages.push_back({tl.eiDownSince, std::max(t, tl.eiDownSince)});
}

}  // namespace

void TimelineAddLine(Timeline& tl, std::string_view line) {
  size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  ++tl.lines;
  std::vector<JsonField> fields;
  if (!ParseJsonObject(line, fields)) {
    ++tl.badLines;
    return;
  }
  const JsonField* tf = FindField(fields, "t");
  const JsonField* ef = FindField(fields, "event");
  // Times beyond about 290 million years are not a run of this cell.
  if (tf == nullptr || tf->type != JsonField::kNumber || ef == nullptr ||
      ef->type != JsonField::kString || !(tf->number >= 0 && tf->number < 9e15)) {
    ++tl.badLines;
    return;
  }
  ++tl.events;
  int64_t t = static_cast<int64_t>(tf->number);
  if (t > tl.endMs) tl.endMs = t;
  const std::string& event = ef->text;

  if (event == "macro_start") {
    CloseMacro(tl, t, "?");  // the log lost the end of the previous one
    MacroBar bar;
    bar.name = StringField(fields, "macro");
    bar.startMs = bar.endMs = t;
    tl.macros.push_back(bar);
  } else if (event == "macro_end") {
    std::string how = StringField(fields, "how");
    CloseMacro(tl, t, how.empty() ? "done" : how);
  } else if (event == "switches") {
    int32_t word = IntField(fields, "word", -1);
    if (word >= 0 && word < 128) {
      tl.switches.push_back({t, word});
    } else {
      ++tl.badLines;
      --tl.events;
    }
  } else if (event == "place") {
    std::string to = StringField(fields, "to");
    int32_t pallet = IntField(fields, "pallet", 0);
    if (to == "buffer") {
      ++tl.current.buffer;
      PushFill(tl, t);
    } else if (pallet >= 1 && pallet <= 3) {
      ++tl.current.pallets[pallet - 1];
      PushFill(tl, t);
    }
  } else if (event == "pick") {
    if (StringField(fields, "from") == "buffer" && tl.current.buffer > 0) {
      --tl.current.buffer;
      PushFill(tl, t);
    }
  } else if (event == "pallet_replaced") {
    int32_t pallet = IntField(fields, "pallet", 0);
    if (pallet >= 1 && pallet <= 3) {
      tl.current.pallets[pallet - 1] = 0;
      PushFill(tl, t);
      char text[64];
      std::snprintf(text, sizeof text, "pallet %d replaced", pallet);
      tl.markers.push_back({t, event, text});
    }
  } else if (event == "ei_lost") {
    EiDown(tl, t);
  } else if (event == "ei_back") {
    EiUp(tl, t);
  } else if (event == "fault" || event == "syntax_error") {
    std::string text = StringField(fields, "text");
    std::string macro = StringField(fields, "macro");
    int32_t row = IntField(fields, "row", 0);
    char where[96];
    std::snprintf(where, sizeof where, " (row %d)", row);
    std::string label = event == "fault" ? "fault" : "syntax error";
    if (!macro.empty()) label += " in " + macro;
    if (row > 0) label += where;
    if (!text.empty()) label += ": " + text;
    tl.markers.push_back({t, event, label});
  } else if (event == "load") {
    // A new configuration: the cell starts empty.
    CloseMacro(tl, t, "load");
    EiUp(tl, t);
    tl.current = FillSample{t, 0, {0, 0, 0}};
    PushFill(tl, t);
    tl.markers.push_back({t, event, "configuration loaded"});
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
  auto byTime = [](const auto& a, const auto& b) { return a.t < b.t; };
  std::stable_sort(tl.switches.begin(), tl.switches.end(), byTime);
  std::stable_sort(tl.fill.begin(), tl.fill.end(), byTime);
}

Timeline TimelineFromText(std::string_view text) {
  Timeline tl;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    TimelineAddLine(tl, text.substr(pos, end - pos));
    pos = end + 1;
  }
  TimelineFinish(tl);
  return tl;
}
