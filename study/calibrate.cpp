/*
 * Fits a simulated cell's configuration to what the panel's traces show, then writes that
 * configuration and a report of the fit. CalibrateMain checks the options and that the cell
 * accepts the base configuration, then gathers one TraceObservation from all the traces.
 * FitObservation turns its figures into ConfigEdit entries and report lines; arrival and
 * replacement are only flagged there, and Refine runs the twin up to three rounds to correct them
 * and inserts their report lines. CalibratedConfig applies the edits through EditConfig and heads
 * the text with the traces' names. The result must parse again before it is checked against seeded
 * twin runs and written.
 */
#include "study/calibrate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "cellsim/config.h"
#include "cli/cli.h"
#include "study/study_config.h"
#include "study/twin_check.h"

namespace {

constexpr char kName[] = "trovik-study calibrate";

// The cell's bound of its times (a day): a longer value is refused.
constexpr long long kMaxCellMs = 86400000;

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines read like LF ones; an
// all-blank string gives an empty one.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Everything from the first '#' on counts as comment, whatever comes before it; the rest is
// trimmed.
std::string Bare(const std::string& line) {
  return Trim(line.substr(0, line.find('#')));
}

// "[ cell ]" gives "cell"; "[]", "[ ]" and any line that is not bracketed give empty, which
// callers take as not a header.
std::string SectionOf(const std::string& bare) {
  if (bare.size() < 2 || bare.front() != '[' || bare.back() != ']') return std::string();
  return Trim(bare.substr(1, bare.size() - 2));
}

// The trimmed text before the first '='; a line without '=' gives an empty key, which only an edit
// with an empty key would match.
std::string KeyOf(const std::string& bare) {
  const size_t eq = bare.find('=');
  return eq == std::string::npos ? std::string() : Trim(bare.substr(0, eq));
}

// The comment of a line, with the blanks before it ("   # note"); empty
// without one.
std::string CommentOf(const std::string& line) {
  const size_t hash = line.find('#');
  if (hash == std::string::npos) return std::string();
  // Walking back over the blanks keeps the comment's distance: "x = 1   # note" yields "   #
  // note", so a rewritten key keeps its comment aligned.
  size_t from = hash;
  while (from > 0 && (line[from - 1] == ' ' || line[from - 1] == '\t')) --from;
  return line.substr(from);
}

// Rounds half away from zero before printing (2.5 gives "3", -2.5 gives "-3").
std::string Round(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", std::round(v));
  return text;
}

std::string Fixed(double v, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// var - w2 / 12 can come out zero or negative; both give 0 rather than a NaN from sqrt.
double Sd(double var) {
  return var > 0 ? std::sqrt(var) : 0;
}

// The most frequent value, the smallest of equals.
int32_t Mode(const std::vector<int32_t>& v) {
  std::map<int32_t, int> counts;
  for (int32_t x : v) ++counts[x];
  // v.front() needs a non-empty v; both callers check. The map runs in ascending order and only a
  // strictly greater count wins, so {8, 7, 8, 7, 9} gives 7.
  int32_t best = v.front();
  int most = 0;
  for (const auto& [x, n] : counts) {
    if (n > most) {
      most = n;
      best = x;
    }
  }
  return best;
}

// Needs a non-empty v: {7, 8, 8} gives "7..8", {8, 8} gives "all 8".
std::string Range(const std::vector<int32_t>& v) {
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *lo == *hi ? "all " + std::to_string(*lo)
                    : std::to_string(*lo) + ".." + std::to_string(*hi);
}

// A report line: the key, its value, how it was measured.
std::string Line(const std::string& key, const std::string& value, const std::string& how) {
  // Pads the key to 24 and the value to 16 columns so the report's values align; longer fields
  // push the rest right, and text past 511 characters is cut.
  char text[512];
  std::snprintf(text, sizeof text, "  %-24s %-16s %s", key.c_str(), value.c_str(), how.c_str());
  return text;
}

// A missing value, or one with anything after the digits such as "8ms", gives dflt; strtoll skips
// leading blanks.
long long BaseInt(const std::string& base, const char* section, const char* key, long long dflt) {
  const std::string v = ConfigValue(base, section, key);
  if (v.empty()) return dflt;
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  return *end == '\0' ? n : dflt;
}

// Only these names get a [timing] edit; any other macro seen in the traces is reported and
// skipped.
bool IsMacroKey(const std::string& name) {
  for (const char* m : kScriptMacroNames) {
    if (name == m) return true;
  }
  return false;
}

}  // namespace

// Rewrites the base text with the edits and keeps every other line as it was. Each edited key is
// written at its first line in its section, one line per value; later lines of that key in the
// section are dropped, so an edit with no values deletes the key. Keys the section lacks go in
// when it closes, and sections the base lacks are appended. Example: mix = "500 300 200" on
// "[cell]\nmix = 1 1 1  # w" gives "[cell]\nmix = 500 300 200  # w". Every output line ends with a
// newline.
std::string EditConfig(const std::string& base, const std::vector<ConfigEdit>& edits) {
  std::map<std::string, std::map<std::string, const ConfigEdit*>> put;
  // Holds pointers into edits, so edits must outlive the call; a repeated section and key keeps
  // the later edit.
  for (const ConfigEdit& e : edits) put[e.section][e.key] = &e;
  std::map<std::string, std::map<std::string, bool>> written;
  std::vector<std::string> lines;
  {
    std::stringstream in(base);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  std::string out;
  std::string current;
  // A section's missing keys go after its last key line, before the blank
  // and comment lines that lead to the next section.
  std::string pending;  // blank and comment lines held back
  // Writes the current section's keys that no line matched, then the held-back blank and comment
  // lines, so new keys follow the last key line. Lines before any header belong to the section
  // named "".
  auto closeSection = [&]() {
    if (put.count(current)) {
      for (const auto& [key, e] : put[current]) {
        if (written[current][key]) continue;
        for (const std::string& v : e->values) out += key + " = " + v + "\n";
        written[current][key] = true;
      }
    }
    out += pending;
    pending.clear();
  };
  for (const std::string& line : lines) {
    const std::string bare = Bare(line);
    const std::string name = SectionOf(bare);
    // A header first closes the section before it, so that section's missing keys stay inside it.
    if (!name.empty()) {
      closeSection();
      current = name;
      out += line + "\n";
      continue;
    }
    // Blank and comment-only lines wait in pending; the next key line flushes them, keeping their
    // order.
    if (bare.empty()) {
      pending += line + "\n";
      continue;
    }
    // A key line ends the run of held-back lines: they stay above it, where they were.
    out += pending;
    pending.clear();
    const std::string key = KeyOf(bare);
    // Only the first value line carries the original line's comment; a second line of the same key
    // is skipped once written.
    if (put.count(current) && put[current].count(key)) {
      const ConfigEdit* e = put[current][key];
      if (!written[current][key]) {
        for (size_t i = 0; i < e->values.size(); ++i) {
          out += key + " = " + e->values[i] + (i == 0 ? CommentOf(line) : std::string()) + "\n";
        }
        written[current][key] = true;
      }
      continue;
    }
    out += line + "\n";
  }
  // The last section has no header after it, so it is closed here.
  closeSection();
  // Appended in section-name order, each after a blank line; a section is skipped when none of its
  // unwritten keys has a value, so deleting a key from an absent section adds nothing.
  for (const auto& [section, keys] : put) {
    bool any = false;
    for (const auto& [key, e] : keys) any = any || (!written[section][key] && !e->values.empty());
    if (!any) continue;
    out += "\n[" + section + "]\n";
    for (const auto& [key, e] : keys) {
      if (written[section][key]) continue;
      for (const std::string& v : e->values) out += key + " = " + v + "\n";
    }
  }
  return out;
}

// Arrival and replacement get no edits here: only their flags and means are set, Refine corrects
// them and adds their report lines, and CalibratedConfig writes them. Counts are fitted even when
// untimed; times only when the trace's clock moved with the panel's sleeps.
Fit FitObservation(const TraceObservation& obs, const std::string& base, const FitOptions& o) {
  Fit fit;
  const TraceFigures& f = obs.figures;
  auto set = [&](const char* section, const std::string& key, std::vector<std::string> values) {
    fit.edits.push_back({section, key, std::move(values)});
  };
  auto& rep = fit.report;
  // spanUs is in microseconds, 3.6e9 to the hour: 7.2e9 reports "2.00 h".
  const double hours = static_cast<double>(f.spanUs) / 3.6e9;
  rep.push_back("fitted from " + std::to_string(f.runs) + " run(s), " + Fixed(hours, 2) +
                " h of the sort cycle, " + std::to_string(obs.records) + " records");

  // A trace whose clock did not move with the panel's sleeps holds no time
  // of the cell: only the counts are fitted.
  const bool timed = obs.ClockMovesWithSleeps();
  const std::string untimed = ": the trace's clock did not move with the panel's sleeps (" +
                              std::to_string(obs.sleptMs) + " ms of sleeps took " +
                              std::to_string(obs.sleptUs / 1000) + " ms), so it shows no times";
  if (!timed) rep.push_back("  no times fitted" + untimed);

  // Arrivals: what the sweeps show of them; refined by the twin's runs.
  const long long baseArrival = BaseInt(base, "cell", "arrival_ms", 2000);
  // Kept from the base also when more than nine tenths of the returns found a part waiting: 46 of
  // 50 gives 460 > 450 and is kept, 45 of 50 is fitted. The fitted jitter starts at 0 for Refine.
  if (!timed) {
    rep.push_back(Line("arrival_ms", std::to_string(baseArrival), "kept from the base"));
  } else if (f.arrivalN == 0) {
    rep.push_back(Line("arrival_ms", std::to_string(baseArrival), "kept from the base") +
                  ": no part came after the arm left the conveyor");
  } else if (f.arrivalWaiting * 10 > f.arrivalN * 9) {
    rep.push_back(Line("arrival_ms", std::to_string(baseArrival), "kept from the base") +
                  ": the next part was already there at " + std::to_string(f.arrivalWaiting) +
                  " of " + std::to_string(f.arrivalN) +
                  " returns to the conveyor, so the trace does not show when parts come");
  } else {
    // Only the observed mean is stored; Refine replaces it with a value whose twin run shows the
    // same mean.
    fit.arrivalSeen = true;
    fit.arrivalMs = f.arrivalMeanMs;
    fit.jitterMs = 0;
  }

  // The mix: the parts taken from the conveyor, by pallet.
  const int64_t parts = obs.kinds[0] + obs.kinds[1] + obs.kinds[2];
  // Counts are split over three pallets; with none taken, the base's mix line is reported and left
  // untouched.
  if (parts == 0) {
    rep.push_back(Line("mix", ConfigValue(base, "cell", "mix"), "kept from the base") +
                  ": no part was taken from the conveyor");
  } else {
    std::string weights, how;
    for (int p = 0; p < 3; ++p) {
      // Shares in per mille with twice the binomial standard error: 60, 36 and 24 of 120 parts
      // give "500 300 200" and "+-91 +-84 +-73". Rounding can leave the weights' sum a unit off
      // 1000.
      const double share = static_cast<double>(obs.kinds[p]) / static_cast<double>(parts);
      const double se = std::sqrt(share * (1 - share) / static_cast<double>(parts));
      weights += (p ? " " : "") + Round(1000 * share);
      // Twice the share's standard error: about its 95 % interval.
      how += (p ? " " : "") + std::string("+-") + Round(2000 * se);
    }
    set("cell", "mix", {weights});
    rep.push_back(Line("mix", weights,
                       how + " per mille, the shares of " + std::to_string(parts) + " parts"));
  }

  // Capacities: exact counts between two full signals.
  for (int p = 0; p < 3; ++p) {
    const std::string key = "pallet" + std::to_string(p + 1) + "_capacity";
    const std::vector<int32_t>& v = obs.palletCounts[p];
    if (v.empty()) {
      rep.push_back(
          Line(key, std::to_string(BaseInt(base, "cell", key.c_str(), 8)), "kept from the base") +
          ": no full signal of pallet " + std::to_string(p + 1) + " seen after a count");
      continue;
    }
    // The most frequent count between full signals, held to 1..64: {8, 8, 7} gives 8.
    const int32_t c = std::clamp(Mode(v), 1, 64);
    set("cell", key, {std::to_string(c)});
    rep.push_back(
        Line(key, std::to_string(c),
             "parts between full signals, " + std::to_string(v.size()) + " pallets: " + Range(v)));
  }
  // With every read run missing its start, the reason given is the unknown buffer count rather
  // than an absent signal.
  if (obs.bufferAtFull.empty()) {
    rep.push_back(Line("buffer_capacity",
                       std::to_string(BaseInt(base, "cell", "buffer_capacity", 6)),
                       "kept from the base") +
                  (obs.runsWithoutStart == obs.runsRead && obs.runsRead > 0
                       ? ": the runs' starts are missing, so the buffer's count is not known"
                       : ": no buffer-full signal seen"));
  } else {
    const int32_t c = std::clamp(Mode(obs.bufferAtFull), 0, 64);
    set("cell", "buffer_capacity", {std::to_string(c)});
    rep.push_back(Line("buffer_capacity", std::to_string(c),
                       "the buffer's count at its full signal, " +
                           std::to_string(obs.bufferAtFull.size()) +
                           " time(s): " + Range(obs.bufferAtFull)));
  }
  if (!timed) {
    rep.push_back(Line("replace_ms", std::to_string(BaseInt(base, "cell", "replace_ms", 15000)),
                       "kept from the base"));
  } else if (f.replaceN == 0) {
    rep.push_back(Line("replace_ms", std::to_string(BaseInt(base, "cell", "replace_ms", 15000)),
                       "kept from the base") +
                  ": no pallet-full signal seen to go away");
  } else {
    // replaceLine is the index this line would have had; Refine inserts it there, shifted past the
    // two arrival lines it inserts near the top.
    fit.replaceSeen = true;
    fit.replaceLine = rep.size();
    fit.replaceMs = f.replaceMeanMs;
  }

  // The macros' durations. A completion poll finds a macro stopped up to a
  // poll period after it stopped: each run is known to lie between the last
  // poll that found it running and the one that found it stopped. The
  // estimate is the mean of the middles of these intervals; the macro's own
  // spread is what the middles spread beyond the intervals' width (a
  // uniform error of width w adds w^2 / 12 to the variance).
  for (const auto& [name, spans] : obs.spans) {
    // Without times no macro duration is fitted and the base's [timing] values stay.
    if (!timed) break;
    if (!IsMacroKey(name)) {
      rep.push_back("  [timing] " + name + ": not one of the panel's macros, not written");
      continue;
    }
    const size_t n = spans.size();
    double mean = 0, w2 = 0, w = 0;
    for (const MacroSpan& s : spans) {
      // Example: runs within [100, 110] and [120, 130] ms give middles 105 and 125, mean 115, w
      // 10, w2 100, var 200; own = sqrt(200 - 100 / 12) is about 14.
      mean += (s.lowerMs + s.upperMs) / 2;
      w += s.upperMs - s.lowerMs;
      w2 += (s.upperMs - s.lowerMs) * (s.upperMs - s.lowerMs);
    }
    mean /= static_cast<double>(n);
    w /= static_cast<double>(n);
    w2 /= static_cast<double>(n);
    double var = 0;
    for (const MacroSpan& s : spans) {
      const double x = (s.lowerMs + s.upperMs) / 2 - mean;
      var += x * x;
    }
    if (n > 1) var /= static_cast<double>(n - 1);
    const double own = Sd(var - w2 / 12);
    // A spread is written only from at least 10 runs and 50 ms of the macro's own; the example
    // above writes "115" and reports "+-14", the larger of sqrt(var) and w / 2.
    const bool spread = n >= 10 && own >= 50;
    const std::string value =
        std::to_string(std::clamp<long long>(std::llround(mean), 1, kMaxCellMs)) +
        (spread ? " +- " + std::to_string(std::min<long long>(std::llround(own), kMaxCellMs))
                : std::string());
    set("timing", name, {value});
    const double plusMinus = std::max(Sd(var), w / 2);
    rep.push_back(Line("[timing] " + name, value,
                       "+-" + Round(plusMinus) + " ms, " + std::to_string(n) +
                           " macro runs, each within a poll of " + Round(w) + " ms"));
  }

  // Outages.
  const std::vector<SeenOutage>& out = obs.outages;
  // The outages are written as a schedule only when every one was timed from a configuration load;
  // an empty list never counts.
  bool fromLoad = !out.empty();
  for (const SeenOutage& s : out) fromLoad = fromLoad && s.fromLoad;
  // Four cases: untimed keeps the base's faults; none seen deletes both keys; a schedule writes
  // ei_down and deletes the rate; otherwise the reverse.
  if (!timed) {
    rep.push_back("  [faults] kept from the base: " + std::to_string(out.size()) +
                  " outage(s) seen, not timed");
  } else if (out.empty()) {
    set("faults", "ei_down", {});
    set("faults", "ei_down_rate", {});
    rep.push_back("  no Ei outage seen in " + Fixed(hours, 2) + " h: none planned");
  } else if (o.schedule && fromLoad) {
    std::vector<std::pair<long long, long long>> lines;
    double spread = 0;
    for (const SeenOutage& s : out) {
      // Middles of the start and end intervals: a start within [1000, 1010] and an end within
      // [6000, 6020] give "1005 5005", with a spread of 15 ms.
      const double start = (s.startLoMs + s.startHiMs) / 2;
      const double end = (s.endLoMs + s.endHiMs) / 2;
      lines.push_back({std::clamp<long long>(std::llround(start), 0, INT32_MAX),
                       std::clamp<long long>(std::llround(end - start), 1, INT32_MAX)});
      spread = std::max(spread, (s.startHiMs - s.startLoMs + s.endHiMs - s.endLoMs) / 2);
    }
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> values;
    for (const auto& [start, duration] : lines) {
      values.push_back(std::to_string(start) + " " + std::to_string(duration));
    }
    set("faults", "ei_down", values);
    set("faults", "ei_down_rate", {});
    rep.push_back(Line("ei_down", std::to_string(values.size()) + " outages",
                       "as seen, each within +-" + Round(spread) + " ms"));
    for (const std::string& v : values) rep.push_back("    ei_down = " + v);
  } else {
    if (o.schedule) {
      rep.push_back(
          "  --schedule: a run's configuration load is missing, so the outages are "
          "written as their rate");
    }
    // The rate: mean outage length, then the time up between outages. Example: 3,600,000 ms with 4
    // outages of 5000 ms leaves 3,580,000 up, so "895000 5000", reported as "+-447500 +-2500".
    double length = 0;
    for (const SeenOutage& s : out)
      length += (s.endLoMs + s.endHiMs - s.startLoMs - s.startHiMs) / 2;
    length /= static_cast<double>(out.size());
    const double up =
        static_cast<double>(f.spanUs) / 1000 - length * static_cast<double>(out.size());
    // At least 1 ms between outages, so the value stays positive even when outages fill the span.
    const double between = std::max(1.0, up / static_cast<double>(out.size()));
    const std::string value = Round(std::min<double>(between, INT32_MAX)) + " " +
                              Round(std::clamp<double>(length, 1, INT32_MAX));
    set("faults", "ei_down", {});
    set("faults", "ei_down_rate", {value});
    rep.push_back(Line("ei_down_rate", value,
                       // An exponential mean from n draws is known to about mean / sqrt(n).
                       "+-" + Round(between / std::sqrt(static_cast<double>(out.size()))) + " +-" +
                           Round(length / std::sqrt(static_cast<double>(out.size()))) +
                           " ms, mean time up and mean length of " + std::to_string(out.size()) +
                           " outages"));
  }
  if (obs.runsEndedInOutage > 0) {
    rep.push_back("  " + std::to_string(obs.runsEndedInOutage) +
                  " run(s) ended in an outage that did not come back (the operator's end): "
                  "not counted");
  }
  if (obs.disturbedSamples > 0) {
    rep.push_back("  " + std::to_string(obs.disturbedSamples) +
                  " time(s) left out: an outage or a box came in the middle of them");
  }
  if (obs.runsWithoutStart > 0) {
    rep.push_back("  " + std::to_string(obs.runsWithoutStart) +
                  " run(s) without their first files (the ring removed them): counts that need "
                  "the start are left to the other runs");
  }
  return fit;
}

// Applies the fit's edits plus arrival, jitter and replacement. The jitter is held below the
// arrival: an arrival of 2400.4 with a jitter of 3000 writes 2400 and 2399.
std::string CalibratedConfig(const std::string& base, const Fit& fit,
                             const std::vector<std::string>& traces) {
  std::vector<ConfigEdit> edits = fit.edits;
  if (fit.arrivalSeen) {
    const double a = std::clamp<double>(std::round(fit.arrivalMs), 1, kMaxCellMs);
    edits.push_back({"cell", "arrival_ms", {Round(a)}});
    edits.push_back({"cell", "arrival_jitter_ms", {Round(std::min(fit.jitterMs, a - 1))}});
  }
  if (fit.replaceSeen)
    edits.push_back(
        {"cell", "replace_ms", {Round(std::clamp<double>(fit.replaceMs, 0, kMaxCellMs))}});
  // EditConfig ends each line with a newline, so an old "calibrated from" line found at the start
  // is removed whole before the new one goes on top.
  std::string body = EditConfig(base, edits);
  // The line naming the traces replaces one a calibrated base had.
  if (body.rfind(kCalibratedFromPrefix, 0) == 0) body.erase(0, body.find('\n') + 1);
  // Trace names are joined with commas, with line breaks turned into spaces so the header stays
  // one line; Refine passes none, leaving the prefix bare.
  std::string from;
  for (const std::string& t : traces) {
    std::string one = t;
    for (char& c : one) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    from += (from.empty() ? "" : ",") + one;
  }
  return kCalibratedFromPrefix + from + "\n" + body;
}

namespace {

// jobs 0 means not given: CalibrateMain then uses the online core count.
struct Options {
  std::vector<std::string> traces;
  std::string output;
  std::string config;
  std::string script;
  std::string svg;
  bool schedule = false;
  bool check = false;
  int seeds = 10;
  int jobs = 0;
};

std::string HelpText() {
  return "usage: trovik-study calibrate TRACE... [-o cell.klc] [--config FILE] [--script FILE]\n"
         "                              [--schedule] [--check] [--seeds N] [--svg FILE]\n"
         "Fits the simulated cell to the panel's traces of a shift: the arrivals and the mix\n"
         "of parts, the capacities of the pallets and the buffer, the time to replace a\n"
         "pallet, each macro's duration and the Ei's outages, all as the panel saw them.\n"
         "Writes the base configuration with the fitted values and prints the fit: each\n"
         "value with its sample size and spread, and what the traces could not show.\n"
         "\n"
         "  TRACE              a trace file, or a folder of them (any platform, any library,\n"
         "                     several runs, the files of a ring)\n"
         "  -o FILE            write the configuration to FILE (default: standard output,\n"
         "                     the fit report then on standard error)\n"
         "  --config FILE      base configuration (default: the shipped config_6an.klc)\n"
         "  --script FILE      cell script of the twin's runs (default: the shipped\n"
         "                     tarefa3.klv)\n"
         "  --schedule         the outages as seen (ei_down lines), not their rate\n"
         "  --check            run the fitted cell over the traces' duration and compare\n"
         "  --seeds N          runs of the check (default 10)\n"
         "  --svg FILE         draw the check's comparison (with --check)\n"
         "  --jobs J           runs at the same time (default: the number of cores)\n"
         "  -h, --help         this text\n"
         "  --version          the version\n"
         "\n"
         "A trace that cannot be read in full is used as far as it goes, with a word of\n"
         "what is missing; traces without a sort cycle are a failure (1).\n";
}

// Prints "<name>: <why>" to standard error and gives the failure exit code.
int Fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
  return kExitFailed;
}

// Refines arrival and replacement through the twin's runs: the panel sees
// both late (a part at the next sweep, a pallet back at the sweep after
// it), by an amount that depends on the arm's own times, so the fit runs
// the fitted cell, measures the same statistics the same way and moves the
// values by the difference; the arrival's spread beyond the twin's (the
// sweeps' own) is the jitter of a uniform arrival (variance J^2 / 3).
bool Refine(const TraceObservation& obs, const std::string& base, const std::string& script,
            int jobs, Fit& fit, std::string& why) {
  const TraceFigures& f = obs.figures;
  if (!fit.arrivalSeen && !fit.replaceSeen) return true;
  // The twin runs the traces' span held to one to four hours, with the base's seed, each round the
  // same.
  const int64_t spanMs = f.spanUs / 1000;
  // Four hours of the twin give each mean to some tens of ms.
  const int64_t durationMs = std::clamp<int64_t>(spanMs, 3600000, 4 * 3600000);
  const long long seed = BaseInt(base, "cell", "seed", 1);
  double arrival = fit.arrivalMs, jitter = 0, replace = fit.replaceMs;
  // Each value moves by the difference of the observed and the twin's
  // statistic over the slope of the statistic in the value: 1 at first (a
  // later arrival is seen as much later), then the slope between the last
  // two rounds (parts that come while the arm is busy are seen late by as
  // much as the arm takes, which flattens it).
  struct Secant {
    double x = 0, m = 0;
    bool known = false;
    // Example: at 2000 ms the twin shows 2600 against an observed 2500, slope 1, so 1900; if the
    // twin then shows 2520, slope 0.8 gives 1875. Moves of 1 ms or less keep slope 1, and the
    // slope is held to 0.2..1.5.
    double Next(double xNow, double mNow, double target) {
      double slope = 1;
      if (known && std::fabs(xNow - x) > 1) slope = std::clamp((mNow - m) / (xNow - x), 0.2, 1.5);
      x = xNow;
      m = mNow;
      known = true;
      return xNow + (target - mNow) / slope;
    }
  } arrivalStep, replaceStep;
  // Three rounds, each one twin run of the current values; a value moves only if the twin saw at
  // least one event of its kind.
  for (int round = 0; round < 3; ++round) {
    Fit trial = fit;
    trial.arrivalMs = arrival;
    trial.jitterMs = jitter;
    trial.replaceMs = replace;
    const std::string config = CalibratedConfig(base, trial, {});
    const std::vector<TwinPlan> plans = {{config, script, durationMs, static_cast<uint64_t>(seed)}};
    std::vector<TraceFigures> twins;
    if (!RunTwins(plans, jobs, twins, why)) return false;
    const TraceFigures& t = twins.front();
    if (fit.arrivalSeen && t.arrivalN > 0) {
      arrival = std::max(1.0, arrivalStep.Next(arrival, t.arrivalMeanMs, f.arrivalMeanMs));
      // A uniform jitter J adds J^2 / 3 to the variance, so J^2 grows by three times the variance
      // the twin lacks; a negative result gives 0.
      const double j2 = jitter * jitter + 3 * (f.arrivalVarMs2 - t.arrivalVarMs2);
      jitter = j2 > 0 ? std::min(std::sqrt(j2), arrival - 1) : 0;
    }
    if (fit.replaceSeen && t.replaceN > 0) {
      replace = std::max(0.0, replaceStep.Next(replace, t.replaceMeanMs, f.replaceMeanMs));
    }
  }
  // Jitters under 50 ms are taken for noise and written as 0.
  if (jitter < 50) jitter = 0;
  fit.arrivalMs = arrival;
  fit.jitterMs = jitter;
  fit.replaceMs = replace;
  if (fit.arrivalSeen) {
    const double sd = Sd(f.arrivalVarMs2);
    // The jitter's standard error: of the observed variance and of the
    // twin's, each var * sqrt(2 / (n - 1)), through J = sqrt(3 * var).
    const double seVar =
        f.arrivalVarMs2 * std::sqrt(2.0 / std::max(1, f.arrivalN - 1)) * std::sqrt(2.0);
    // Through J = sqrt(3 * var), the jitter moves 3 / (2J) per unit of variance; the larger of J
    // and the observed sd keeps a zero jitter from dividing by zero.
    const double seJitter = 3 * seVar / (2 * std::max(jitter, sd));
    fit.report.insert(fit.report.begin() + 1,
                      Line("arrival_ms", Round(arrival),
                           "+-" + Round(sd) + " ms, " + std::to_string(f.arrivalN) +
                               " intervals from the arm leaving the conveyor to the next part"));
    fit.report.insert(
        fit.report.begin() + 2,
        Line("arrival_jitter_ms", Round(jitter),
             "+-" + Round(2 * seJitter) + " ms, the intervals' spread beyond the sweeps' own"));
  }
  if (fit.replaceSeen) {
    // The arrival's two lines sit at the top, just after the summary line, so the replacement's
    // index moves by two when they were inserted.
    fit.report.insert(fit.report.begin() +
                          static_cast<std::ptrdiff_t>(fit.replaceLine + (fit.arrivalSeen ? 2 : 0)),
                      Line("replace_ms", Round(replace),
                           "+-" + Round(Sd(f.replaceVarMs2)) + " ms, " +
                               std::to_string(f.replaceN) + " pallet-full signals"));
  }
  return true;
}

}  // namespace

// Returns CliParse's status when it has one (help, version, a usage error); otherwise kExitDone,
// or kExitFailed on any failure below.
int CalibrateMain(int argc, char** argv, const std::string& dataDir) {
  Options o;
  CLI::App app("", kName);
  CliSetup(app, HelpText());
  std::string seeds, jobs;
  app.add_option("traces", o.traces);
  app.add_option("-o", o.output);
  app.add_option("--config", o.config);
  app.add_option("--script", o.script);
  app.add_option("--svg", o.svg);
  app.add_option("--seeds", seeds);
  app.add_option("--jobs", jobs);
  app.add_flag("--schedule", o.schedule);
  app.add_flag("--check", o.check);
  if (const int status = CliParse(app, argc, argv); status >= 0) return status;
  if (o.traces.empty()) return CliUsageError(kName, "no TRACE given");
  // Accepts only a whole base-10 number within lo..hi: an empty text, trailing characters or an
  // out-of-range long are refused.
  auto whole = [](const std::string& text, int lo, int hi, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
  };
  if (app.count("--seeds") > 0 && !whole(seeds, 2, 1000, o.seeds)) {
    return CliUsageError(kName, "--seeds '" + seeds + "' is not 2..1000");
  }
  if (app.count("--jobs") > 0 && !whole(jobs, 1, 1024, o.jobs)) {
    return CliUsageError(kName, "--jobs '" + jobs + "' is not 1..1024");
  }
  if (!o.svg.empty() && !o.check)
    return CliUsageError(kName, "--svg draws the check: give --check");
  // No --jobs: the online core count, or 1 when sysconf cannot tell.
  if (o.jobs <= 0) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    o.jobs = cores > 0 ? static_cast<int>(cores) : 1;
  }
  if (o.config.empty()) o.config = dataDir + "/config_6an.klc";
  if (o.script.empty()) o.script = dataDir + "/tarefa3.klv";
  std::string base, script, why;
  // The script is only read here; the base must parse before any trace is read.
  if (!ReadStudyFile(o.config, base, why) || !ReadStudyFile(o.script, script, why))
    return Fail(why);
  {
    cellsim::Config parsed;
    cellsim::ParseError error;
    if (!cellsim::ParseConfig(base, parsed, error)) {
      return Fail(o.config + ": line " + std::to_string(error.line) + ": " + error.message);
    }
  }

  TraceObservation obs;
  std::string errors;
  // Read errors are printed and reading goes on; it fails only when nothing was read or no run
  // reached the sort cycle.
  const bool read = ObserveTraces(o.traces, -1, obs, errors);
  if (!errors.empty()) {
    std::fprintf(stderr, "%s", errors.c_str());
  }
  if (!read) return Fail("nothing could be read from the traces");
  if (obs.figures.runs == 0) {
    return Fail("no run in the traces reached the sort cycle: nothing to fit");
  }

  if (o.check && !obs.ClockMovesWithSleeps()) {
    return Fail(
        "--check: the traces' clock did not move with the panel's sleeps, so they show "
        "no times to compare");
  }
  // The output files are made before the twin's runs, so that a path that
  // cannot be written stops the calibration at once; a calibration that
  // fails after that removes them.
  FILE* out = nullptr;
  FILE* svg = nullptr;
  // Closes and deletes any output made so far, so a failure after they were created leaves no
  // partial file.
  auto fail = [&](const std::string& reason) {
    if (out != nullptr) {
      std::fclose(out);
      std::remove(o.output.c_str());
    }
    if (svg != nullptr) {
      std::fclose(svg);
      std::remove(o.svg.c_str());
    }
    return Fail(reason);
  };
  if (!o.output.empty() && (out = std::fopen(o.output.c_str(), "wb")) == nullptr) {
    return fail("cannot create " + o.output + ": " + std::strerror(errno));
  }
  if (!o.svg.empty() && (svg = std::fopen(o.svg.c_str(), "wb")) == nullptr) {
    return fail("cannot create " + o.svg + ": " + std::strerror(errno));
  }

  // Refine inserts report lines at fixed positions, so the notes are appended only after it.
  Fit fit = FitObservation(obs, base, {o.schedule});
  if (!Refine(obs, base, script, o.jobs, fit, why)) return fail(why);
  // The traces' own notes close the report, after every fitted value.
  for (const std::string& n : obs.notes) fit.report.push_back("  note: " + n);
  const std::string config = CalibratedConfig(base, fit, o.traces);
  {
    // Never a configuration the cell refuses.
    cellsim::Config parsed;
    cellsim::ParseError error;
    if (!cellsim::ParseConfig(config, parsed, error)) {
      return fail("the fitted configuration is refused by the cell: line " +
                  std::to_string(error.line) + ": " + error.message);
    }
  }
  std::string report;
  for (const std::string& l : fit.report) report += l + "\n";

  std::string checkText, svgText;
  // The check runs the written configuration under seeds seed, seed + 1 and so on, over the
  // traces' span but at least one second.
  if (o.check) {
    std::vector<TwinPlan> plans;
    const long long seed = BaseInt(config, "cell", "seed", 1);
    const int64_t durationMs = std::max<int64_t>(1000, obs.figures.spanUs / 1000);
    for (int s = 0; s < o.seeds; ++s) {
      plans.push_back({config, script, durationMs, static_cast<uint64_t>(seed + s)});
    }
    std::vector<TraceFigures> twins;
    if (!RunTwins(plans, o.jobs, twins, why)) return fail(why);
    const std::vector<CheckRow> rows = CompareFigures(obs.figures, twins);
    checkText = CheckText(rows, twins.size(), static_cast<double>(durationMs) / 3.6e6);
    if (!o.svg.empty()) svgText = CheckSvg(rows, "observed against the twin");
  }

  // Without -o the configuration alone goes to standard output and the report to standard error;
  // with -o the report goes to standard output.
  bool written = true;
  if (out == nullptr) {
    written = CliWriteAll(kName, stdout, "", config);
    std::fputs(report.c_str(), stderr);
    std::fputs(checkText.c_str(), stderr);
  } else {
    written = CliWriteAll(kName, out, o.output, config);
    // Each write is tried even after one has failed; any failure gives kExitFailed.
    written = CliWriteAll(kName, stdout, "", report + checkText) && written;
  }
  if (svg != nullptr) written = CliWriteAll(kName, svg, o.svg, svgText) && written;
  return written ? kExitDone : kExitFailed;
}
