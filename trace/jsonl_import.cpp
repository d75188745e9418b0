/*
 * Rebuilds trace files from the export's JSON lines. TraceImportJsonl splits the text, parses each
 * line and hands it to an Importer. The Importer checks every key, range and text against the kind
 * list, then writes headers and encoded records into the bytes of the latest file. Records must
 * follow a file line, and a file line first closes any group under way. Unfolded lines are
 * gathered as a group: when they repeat exactly the records written just before, they go back as
 * one run record; otherwise each is written on its own. Finish must follow the last line to close
 * the last group.
 */
#include "trace/jsonl_import.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "text/cp1252.h"
#include "text/json_string.h"
#include "trace/trace_reader.h"

namespace {

using Json = nlohmann::json;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The longest duration the reader takes.
constexpr int64_t kMaxDuration = int64_t{1} << 62;

// Takes the parser's message for a line that is not JSON.
struct ParseMessage {
  // Only parse_error fills it; every other callback accepts its value and lets the parse go on.
  std::string message;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool key(Json::string_t&) { return true; }
  // Returning false stops the parse at the first error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    message = e.what();
    return false;
  }
};

// "column 5: syntax error while parsing ..." (the line is the caller's).
std::string WhyNotJson(std::string_view line) {
  // The line is parsed again with this handler only to get the message, since the non-throwing
  // parse that found the fault gives none.
  ParseMessage m;
  Json::sax_parse(line.begin(), line.end(), &m);
  std::string why = m.message;
  const std::string at = "parse error at line 1, ";
  const size_t found = why.find(at);
  // Everything up to the end of the position prefix is dropped, leaving e.g. "column 5: ...";
  // without that prefix the message stays whole.
  if (found != std::string::npos) why.erase(0, found + at.size());
  return why.empty() ? std::string("not JSON") : "not JSON: " + why;
}

// A key or a kind as the line has it, escaped as JSON: the error stays one
// line whatever the line holds.
std::string Quoted(const std::string& key) {
  return JsonString(key);
}

bool GetInt(const Json& v, const std::string& what, int64_t lo, int64_t hi, int64_t& out,
            std::string& why) {
  // Unsigned values above the int64 maximum are refused before conversion; floats, even whole ones
  // such as 3.0, are not whole numbers here.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMax)) {
      why = what + ": out of range";
      return false;
    }
    out = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<int64_t>();
  } else {
    why = what + (v.is_number() ? ": not a whole number" : ": not a number");
    return false;
  }
  // With lo 0 and hi 65535, a value of 70000 gives "...: out of range (0 to 65535)".
  if (out < lo || out > hi) {
    why = what + ": out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    return false;
  }
  return true;
}

// A text back in Windows-1252, within what the recorder keeps.
bool GetText(const Json& v, const std::string& what, std::string& out, std::string& why) {
  if (!v.is_string()) {
    why = what + ": not a text";
    return false;
  }
  uint32_t refused = 0;
  // A refused value of 0xFFFFFFFF means the text is not UTF-8; any other value is the code point
  // that has no Windows-1252 byte.
  if (!Utf8ToCp1252Exact(v.get_ref<const std::string&>(), out, &refused)) {
    char cp[16];
    std::snprintf(cp, sizeof cp, "U+%04X", static_cast<unsigned>(refused));
    why = what + ": " +
          (refused == 0xFFFFFFFF ? std::string("not UTF-8")
                                 : std::string(cp) + " is not in Windows-1252");
    return false;
  }
  // Checked after conversion, so the limit counts Windows-1252 bytes, not UTF-8 bytes.
  if (out.size() > kTraceMaxText) {
    why = what + ": longer than the " + std::to_string(kTraceMaxText) + " bytes the recorder keeps";
    return false;
  }
  return true;
}

const Json* Member(const Json& o, const char* key) {
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

const Json* Need(const Json& o, const char* key, std::string& why) {
  const Json* v = Member(o, key);
  // why is set only when the key is missing; callers test the returned pointer.
  if (v == nullptr) why = "no " + Quoted(key);
  return v;
}

bool NeedInt(const Json& o, const char* key, int64_t lo, int64_t hi, int64_t& out,
             std::string& why) {
  const Json* v = Need(o, key, why);
  return v != nullptr && GetInt(*v, Quoted(key), lo, hi, out, why);
}

// A record as the writer's pattern detection sees it: its kind and its
// encoded fields, without the times.
struct Encoded {
  uint8_t kind = 0;
  std::string fields;
  // Equality compares the kind and the encoded bytes, so two records match only when every field
  // is identical.
  bool operator==(const Encoded&) const = default;
};

// One call parameter as the export writes it (jsonl_export.h).
bool AddParameter(const Json& v, const std::string& what, TraceFields& f, std::string& why) {
  std::string text;
  int64_t number = 0;
  uint8_t tag = kTagNullText;
  const Json* value = &v;
  bool out = false;
  // An object must have exactly one key, out; anything beside it is refused.
  if (v.is_object()) {
    value = Member(v, "out");
    if (value == nullptr || v.size() != 1) {
      why = what + ": an object that is not {\"out\":...}";
      return false;
    }
    out = true;
  }
  // A plain null becomes a null text, {"out":null} a null out number, as the export writes them.
  if (value->is_null()) {
    tag = out ? kTagNullOut : kTagNullText;
  } else if (value->is_string()) {
    if (!GetText(*value, what, text, why)) return false;
    tag = out ? kTagOutText : kTagText;
  } else if (value->is_number()) {
    if (!GetInt(*value, what, kMin, kMax, number, why)) return false;
    tag = out ? kTagOutInt : kTagInt;
  } else {
    why = what + ": not a number, a text, null or {\"out\":...}";
    return false;
  }
  // Add fails once the fields no longer fit in one record.
  if (!f.Add(tag, number, text)) {
    why = "the record is longer than a trace record can be";
    return false;
  }
  return true;
}

// The fields of a record line of a kind, encoded.
bool Encode(const Json& o, const TraceKindInfo& info, Encoded& out, std::string& why) {
  TraceFields f;
  for (size_t i = 0; i < info.fieldCount; ++i) {
    const char* key = info.fields[i].key;
    const Json* v = Need(o, key, why);
    if (v == nullptr) return false;
    std::string text;
    int64_t number = 0;
    uint8_t tag = kTagInt;
    switch (info.fields[i].type) {
      case kTraceFieldText:
        // A text field may be null, which is stored as a null text.
        tag = v->is_null() ? kTagNullText : kTagText;
        if (!v->is_null() && !GetText(*v, Quoted(key), text, why)) return false;
        break;
      case kTraceFieldInt:
        if (!GetInt(*v, Quoted(key), kMin, kMax, number, why)) return false;
        break;
      case kTraceFieldEntry:
        // An entry field is given by its name and turned back into its index.
        if (!v->is_string() || !TraceCallIndex(v->get_ref<const std::string&>(), number)) {
          why = Quoted(key) + ": not the name of an entry point";
          return false;
        }
        break;
    }
    if (!f.Add(tag, number, text)) {
      why = "the record is longer than a trace record can be";
      return false;
    }
  }
  if (info.params) {
    const Json* args = Need(o, "args", why);
    if (args == nullptr) return false;
    if (!args->is_array()) {
      why = "\"args\": not a list";
      return false;
    }
    for (size_t i = 0; i < args->size(); ++i) {
      if (!AddParameter((*args)[i], "\"args\"[" + std::to_string(i) + "]", f, why)) return false;
    }
  }
  // Times are left out of Encoded so that records at different times can still compare equal.
  out.kind = info.kind;
  out.fields.assign(reinterpret_cast<const char*>(f.Data()), f.Size());
  return true;
}

// The keys a record line of a kind may have.
bool KnownKey(const std::string& key, const TraceKindInfo& info) {
  // These keys are allowed for every kind; args and unfolded only for kinds that have them.
  if (key == "t_us" || key == "abs_us" || key == "dur_us" || key == "kind") return true;
  if ((info.params && key == "args") || (info.folds && key == "unfolded")) return true;
  for (size_t i = 0; i < info.fieldCount; ++i) {
    if (key == info.fields[i].key) return true;
  }
  return false;
}

bool OnlyKeys(const Json& o, std::initializer_list<const char*> keys, std::string& why) {
  for (const auto& item : o.items()) {
    bool known = false;
    for (const char* k : keys) known = known || item.key() == k;
    if (!known) {
      why = "unknown key " + Quoted(item.key());
      return false;
    }
  }
  return true;
}

// The run record an unfolded line stands in.
struct RunOf {
  int64_t period = 0;
  int64_t count = 0;
  int64_t index = 0;
  int64_t startUs = 0;
  int64_t spanUs = 0;
  // The index is left out because it moves on from one line of the run to the next.
  bool SameRun(const RunOf& o) const {
    return period == o.period && count == o.count && startUs == o.startUs && spanUs == o.spanUs;
  }
};

bool ReadRunOf(const Json& v, RunOf& run, std::string& why) {
  if (!v.is_object()) {
    why = "\"unfolded\": not an object";
    return false;
  }
  // The order matters: count's bound uses the period just read and index's bound their product, so
  // period 3 and count 4 allow index 0 to 11. Period is at least 1, so the division is defined.
  if (!OnlyKeys(v, {"period", "count", "index", "run_abs_us", "run_dur_us"}, why) ||
      !NeedInt(v, "period", 1, kTraceMaxPeriod, run.period, why) ||
      !NeedInt(v, "count", 1, kTraceMaxRunRecords / run.period, run.count, why) ||
      !NeedInt(v, "index", 0, run.period * run.count - 1, run.index, why) ||
      !NeedInt(v, "run_abs_us", kMin, kMax, run.startUs, why) ||
      !NeedInt(v, "run_dur_us", 0, kMaxDuration, run.spanUs, why)) {
    why = "\"unfolded\": " + why;
    return false;
  }
  // The run's start plus its duration must fit in int64.
  if (run.startUs > kMax - run.spanUs) {
    why = "\"unfolded\": the run ends out of range";
    return false;
  }
  return true;
}

class Importer {
 public:
  explicit Importer(std::vector<TraceImportedFile>& files) : files_(files) {}

  bool Line(const Json& o, std::string& why) {
    if (!o.is_object()) {
      why = "not a JSON object";
      return false;
    }
    const Json* kind = Need(o, "kind", why);
    if (kind == nullptr) return false;
    if (!kind->is_string()) {
      why = "\"kind\": not a text";
      return false;
    }
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == "file") return File(o, why);
    // A run of the panel begins, something is missing: for reading.
    if (name == "gap" || name == TraceKindName(kTraceRun)) return true;
    const TraceKindInfo* info = nullptr;
    for (const TraceKindInfo& k : kTraceKinds) {
      if (name == k.name) info = &k;
    }
    if (info == nullptr) {
      why = "unknown kind " + Quoted(name);
      return false;
    }
    if (files_.empty()) {
      why = "a record before the first \"file\" line";
      return false;
    }
    // A kind newer than the current file's format version is refused.
    if (info->kind > TraceKindLastOf(files_.back().header.version)) {
      why = "a " + name + " record in a file of format version " +
            std::to_string(files_.back().header.version) + ", which has none";
      return false;
    }
    // Every key is checked before encoding, so a misspelt key is reported as unknown rather than
    // ignored.
    for (const auto& item : o.items()) {
      if (!KnownKey(item.key(), *info)) {
        why = "unknown key " + Quoted(item.key()) + " for a " + name + " record";
        return false;
      }
    }
    Encoded e;
    if (!Encode(o, *info, e, why)) return false;
    if (const Json* unfolded = Member(o, "unfolded"); unfolded != nullptr) {
      RunOf run;
      // An unfolded line takes its times from the run record, so a duration of its own is refused.
      if (Member(o, "dur_us") != nullptr) {
        why = "\"dur_us\" beside \"unfolded\" (an unfolded record has the run's times)";
        return false;
      }
      return ReadRunOf(*unfolded, run, why) && Unfolded(e, run, why);
    }
    int64_t start = 0;
    int64_t duration = 0;
    if (!NeedInt(o, "abs_us", kMin, kMax, start, why) ||
        !NeedInt(o, "dur_us", 0, kMaxDuration, duration, why)) {
      return false;
    }
    // Start plus duration must fit in int64.
    if (start > kMax - duration) {
      why = "the record ends out of range";
      return false;
    }
    // A plain record first closes any group under way, so the group's records come before it in
    // the file.
    return EndGroup(why) && Write(e, start, start + duration, why);
  }

  bool Finish(std::string& why) { return EndGroup(why); }

 private:
  bool File(const Json& o, std::string& why) {
    // The group is closed before the new header, so its records stay in the file they came from.
    if (!EndGroup(why)) return false;
    if (!OnlyKeys(
            o,
            {"kind", "name", "version", "header_size", "pid", "wall_clock", "sequence", "base_us"},
            why)) {
      return false;
    }
    TraceImportedFile f;
    const Json* name = Need(o, "name", why);
    if (name == nullptr || !GetText(*name, "\"name\"", f.name, why)) return false;
    int64_t version = 0, headerSize = 0, pid = 0, sequence = 0;
    if (!NeedInt(o, "version", 0, 0xFFFF, version, why) ||
        !NeedInt(o, "header_size", 0, 0xFFFF, headerSize, why) ||
        !NeedInt(o, "pid", 0, 0xFFFFFFFF, pid, why) ||
        !NeedInt(o, "wall_clock", kMin, kMax, f.header.wallClock, why) ||
        !NeedInt(o, "sequence", 0, 0xFFFFFFFF, sequence, why) ||
        !NeedInt(o, "base_us", kMin, kMax, f.header.baseUs, why)) {
      return false;
    }
    // The version must be one that TraceKindLastOf knows, and the header size must match exactly.
    if (TraceKindLastOf(static_cast<uint16_t>(version)) == 0 || headerSize != kTraceHeaderSize) {
      why = "a file of format version " + std::to_string(version) + " with a header of " +
            std::to_string(headerSize) + " bytes: this tool writes versions " +
            std::to_string(kTraceOldestVersion) + " to " + std::to_string(kTraceVersion) +
            " with " + std::to_string(kTraceHeaderSize);
      return false;
    }
    f.header.version = static_cast<uint16_t>(version);
    f.header.pid = static_cast<uint32_t>(pid);
    f.header.sequence = static_cast<uint32_t>(sequence);
    TraceAppendHeader(f.bytes, f.header);
    files_.push_back(std::move(f));
    // Times are written relative to the previous one, starting from the base; history is cleared
    // so no run record repeats records of another file.
    previousUs_ = files_.back().header.baseUs;
    history_.clear();
    return true;
  }

  // Appends a record (a run record for kTraceRun) and keeps the history as
  // the reader does.
  bool Write(const Encoded& e, int64_t startUs, int64_t endUs, std::string& why) {
    int64_t dt = 0;
    // The step from the previous time must fit in int64.
    if (__builtin_sub_overflow(startUs, previousUs_, &dt)) {
      why = "a time too far from the record before it";
      return false;
    }
    if (!TraceRecordFits(previousUs_, startUs, endUs, e.fields.size())) {
      why = "the record is longer than a trace record can be";
      return false;
    }
    // The returned time becomes the base for the next record's step.
    previousUs_ =
        TraceAppendRecord(files_.back().bytes, e.kind, previousUs_, startUs, endUs,
                          reinterpret_cast<const uint8_t*>(e.fields.data()), e.fields.size());
    // Repeatable kinds are remembered; a run record leaves the history as it is, and any other
    // kind clears it, so a pattern never spans such a record.
    if (TraceKindInfoOf(e.kind)->folds) {
      Remember(e);
    } else if (e.kind != kTraceRun) {
      history_.clear();
    }
    return true;
  }

  void Remember(const Encoded& e) {
    // The history keeps at most kTraceMaxPeriod records, dropping the oldest.
    if (history_.size() == static_cast<size_t>(kTraceMaxPeriod)) history_.erase(history_.begin());
    history_.push_back(e);
  }

  // The k-th record of the group's run, as a record of its own at the time
  // the reader gives it.
  bool WriteAlone(const Encoded& e, int64_t k, std::string& why) {
    // Record k of a run with total records spans the run's k-th to (k+1)-th share of its duration.
    const int64_t total = run_.period * run_.count;
    return Write(e, TraceUnfoldedTime(run_.startUs, run_.spanUs, k, total),
                 TraceUnfoldedTime(run_.startUs, run_.spanUs, k + 1, total), why);
  }

  // The lines of a group that repeat the pattern so far, as records of
  // their own.
  bool WriteMatched(std::string& why) {
    for (int64_t k = 0; k < matched_; ++k) {
      // Line k of the group repeats pattern record k mod period.
      if (!WriteAlone(pattern_[static_cast<size_t>(k % run_.period)], k, why)) return false;
    }
    matched_ = 0;
    return true;
  }

  bool Unfolded(const Encoded& e, const RunOf& run, std::string& why) {
    // A new group starts when the run differs or the line is not the next index expected.
    if (inGroup_ && !(run.SameRun(run_) && run.index == run_.index)) {
      if (!EndGroup(why)) return false;
    }
    if (!inGroup_) {
      inGroup_ = true;
      run_ = run;
      matched_ = 0;
      pattern_.clear();
      // The run record repeats the last `period` records before it, from
      // its first repeat on.
      matching_ = run.index == 0 && run.period <= static_cast<int64_t>(history_.size());
      // With period 2, the pattern is the last two records written.
      if (matching_) pattern_.assign(history_.end() - run.period, history_.end());
    }
    // Matching lines are held back until the group ends or a line differs.
    if (matching_ && e == pattern_[static_cast<size_t>(run.index % run.period)]) {
      ++matched_;
    } else {
      // An edited line: the group's records are written as their own.
      if (matching_ && !WriteMatched(why)) return false;
      matching_ = false;
      if (!WriteAlone(e, run.index, why)) return false;
    }
    run_.index = run.index + 1;
    return true;
  }

  bool EndGroup(std::string& why) {
    if (!inGroup_) return true;
    inGroup_ = false;
    const int64_t total = run_.period * run_.count;
    // Only a complete exact match becomes a run record: period 2 and count 3 need all 6 lines to
    // match; otherwise the matched lines are written alone.
    if (!matching_ || matched_ != total) return WriteMatched(why);
    TraceFields f;
    TracePutRun(f, run_.period, run_.count);
    Encoded record{kTraceRun, std::string(reinterpret_cast<const char*>(f.Data()), f.Size())};
    if (!Write(record, run_.startUs, run_.startUs + run_.spanUs, why)) return false;
    // What the reader keeps after a run: the pattern, repeated.
    for (int64_t k = std::max<int64_t>(0, total - kTraceMaxPeriod); k < total; ++k) {
      Remember(pattern_[static_cast<size_t>(k % run_.period)]);
    }
    matched_ = 0;
    return true;
  }

  std::vector<TraceImportedFile>& files_;
  int64_t previousUs_ = 0;
  std::vector<Encoded> history_;  // the last repeatable records written
  // A group of unfolded lines under way: run_ is their run record (its
  // index the next line's), pattern_ the records it repeats; while
  // matching_, the matched_ lines so far repeat them and are not written
  // yet.
  bool inGroup_ = false;
  RunOf run_;
  std::vector<Encoded> pattern_;
  bool matching_ = false;
  int64_t matched_ = 0;
};

}  // namespace

bool TraceImportJsonl(std::string_view text, std::vector<TraceImportedFile>& files,
                      std::string& error) {
  files.clear();
  Importer importer(files);
  // A text editor may have saved the export with a byte order mark and
  // Windows line ends.
  const std::string_view bom = "\xEF\xBB\xBF";
  // The byte order mark is dropped only at the start of the text.
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  size_t number = 0;
  std::string why;
  // The loop stops at the end of the text, so a final newline adds no empty line.
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Every line is counted, blank ones too, so error numbers match those of an editor.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines of only spaces and tabs are skipped.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const Json o = Json::parse(line.begin(), line.end(), nullptr, false);
    if (o.is_discarded()) {
      why = WhyNotJson(line);
    } else if (importer.Line(o, why)) {
      continue;
    }
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  // An error while closing the last group is reported at the last line's number.
  if (!importer.Finish(why)) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  return true;
}
