/*
 * Runs the fitted cell's plans in a process pool and compares an observed trace's figures with
 * those runs, as a text table or an SVG chart. RunTwins passes each run's figures back through the
 * pool as a byte string tagged 'F' (figures) or 'E' (read errors), and fills a vector indexed like
 * the plans. CompareFigures turns the observed and twin figures into CheckRows, each with a
 * Student's t prediction interval. CheckText and CheckSvg only format those rows.
 */
#include "study/twin_check.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "study/run_pool.h"
#include "study/study_config.h"
#include "study/study_report.h"
#include "study/study_run.h"
#include "text/xml_escape.h"

namespace {

// Student's t quantile at n - 1 degrees of freedom; with fewer than two runs it is 0, so the
// interval collapses to the twin mean.
double Quantile95(size_t n) {
  return n >= 2 ? TQuantile95(static_cast<int>(n) - 1) : 0;
}

}  // namespace

bool RunTwins(const std::vector<TwinPlan>& plans, int jobs, std::vector<TraceFigures>& figures,
              std::string& why) {
  // Sized to the plans first so that collect can write by index; after an early failure the
  // entries stay default.
  figures.assign(plans.size(), TraceFigures());
  std::vector<RunPlan> runs;
  for (const TwinPlan& plan : plans) {
    RunPlan run;
    // An empty text means the configuration could not be made; why then holds RunConfiguration's
    // reason, and no run starts.
    run.configText = RunConfiguration(plan.config, {}, plan.seed, plan.durationMs, &why);
    if (run.configText.empty()) {
      why = "a twin run failed: " + why;
      return false;
    }
    run.scriptText = plan.script;
    run.durationMs = plan.durationMs;
    runs.push_back(run);
  }
  PoolOptions pool;
  pool.jobs = jobs;
  pool.folderTag = "twin";
  pool.traceSubfolder = "traces";
  // The twin's trace is read in the run's process, the runs' reading in
  // parallel: 'F' and its figures, or 'E' and why it does not read.
  pool.afterRun = [&plans, &runs](const RunPlan& run, const RunResult& result) -> std::string {
    // Runs that failed setup or broke conservation yield no payload, because collect reports them
    // from the result itself.
    if (result.setupError[0] != '\0' || !result.conserved) return std::string();
    // The run's position in runs, found by pointer difference; this holds only while the pool
    // hands back references into runs and runs is not resized after RunPool starts.
    const size_t index = static_cast<size_t>(&run - runs.data());
    TraceObservation obs;
    std::string errors;
    if (!ObserveTraces({run.traceFolder}, plans[index].durationMs, obs, errors)) {
      return "E" + errors;
    }
    // One tag byte and then the raw TraceFigures bytes, which works because TraceFigures is plain
    // data: with a 120-byte struct the string has 121 bytes.
    std::string bytes(1 + sizeof obs.figures, 'F');
    std::memcpy(bytes.data() + 1, &obs.figures, sizeof obs.figures);
    return bytes;
  };
  pool.collect = [&figures](size_t index, const RunPlan&, const PoolRun& ended) -> std::string {
    // The checks go in order: not delivered, setup error, conservation, then the payload. The
    // first that fails gives the message, and an empty string means success.
    if (!ended.delivered) {
      return ended.signal != 0 ? "a twin run ended with signal " + std::to_string(ended.signal)
                               : "a twin run ended without a result";
    }
    if (ended.result.setupError[0] != '\0') {
      return std::string("a twin run failed: ") + ended.result.setupError;
    }
    if (!ended.result.conserved) {
      return std::string("a twin run failed: parts not conserved ") + ended.result.conservationText;
    }
    // Only an exact-size payload tagged 'F' is copied, so a truncated or foreign string never
    // reaches figures.
    if (ended.extra.size() == 1 + sizeof(TraceFigures) && ended.extra[0] == 'F') {
      std::memcpy(&figures[index], ended.extra.data() + 1, sizeof(TraceFigures));
      return std::string();
    }
    // An 'E' payload carries the reader's errors; anything else, such as an empty payload, gets a
    // generic reason.
    const std::string errors = !ended.extra.empty() && ended.extra[0] == 'E'
                                   ? ended.extra.substr(1)
                                   : std::string("no figures came back");
    return "a twin run failed: the twin's trace cannot be read: " + errors;
  };
  const PoolOutcome outcome = RunPool(runs, pool);
  // An interrupt ends the process at once through _exit, with the code EndOnStopSignal gives;
  // destructors and the callers' cleanup do not run.
  if (outcome.stopSignal != 0) {
    std::fprintf(stderr, "trovik-study calibrate: interrupted; the runs' folders are removed\n");
    _exit(EndOnStopSignal(outcome.stopSignal));
  }
  why = outcome.failure;
  return why.empty();
}

namespace {

// There are 3.6e9 µs in an hour, so 12 parts over 1.8e9 µs (half an hour) gives 24 per hour. A
// zero span gives 0 rather than a division by zero.
double PerHour(double count, int64_t spanUs) {
  return spanUs > 0 ? count * 3.6e9 / static_cast<double>(spanUs) : 0;
}

// A fraction, not a percentage: 9e8 µs out of 3.6e9 µs gives 0.25, which Shown prints as "25.0%".
double ShareOf(int64_t us, int64_t spanUs) {
  return spanUs > 0 ? static_cast<double>(us) / static_cast<double>(spanUs) : 0;
}

// The figures compared, each a function of one trace's figures.
struct FigureDef {
  std::string name;
  // Maps one trace's figures to the row's number; arg is the macro index for MacrosPerHourOf and
  // is ignored by the others.
  double (*value)(const TraceFigures&, int);
  int arg;
};

double PartsPerHourOf(const TraceFigures& f, int) {
  return PerHour(f.parts, f.spanUs);
}
double MacrosPerHourOf(const TraceFigures& f, int m) {
  return PerHour(f.macros[m], f.spanUs);
}
double WaitsPerHourOf(const TraceFigures& f, int) {
  return PerHour(f.semVaga, f.spanUs);
}
double WaitShareOf(const TraceFigures& f, int) {
  return ShareOf(f.waitUs, f.spanUs);
}
double BufferFullShareOf(const TraceFigures& f, int) {
  return ShareOf(f.bufferFullUs, f.spanUs);
}
double OutagesPerHourOf(const TraceFigures& f, int) {
  return PerHour(f.outages, f.spanUs);
}
double OutageShareOf(const TraceFigures& f, int) {
  return ShareOf(f.outageUs, f.spanUs);
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The name alone decides percent display, the tolerance in CompareFigures and the scale floor in
// CheckSvg, so renaming a figure changes all three.
bool IsShare(const std::string& name) {
  return name.find("share") != std::string::npos;
}

// 0.1234 gives "12.3%" and 41.27 gives "41.3".
std::string Shown(const std::string& name, double v) {
  return IsShare(name) ? Fixed(100 * v, 1) + "%" : Fixed(v, 1);
}

}  // namespace

std::vector<CheckRow> CompareFigures(const TraceFigures& observed,
                                     const std::vector<TraceFigures>& twins) {
  // The order of defs is the order of the rows. A macro gets a row only when the observed trace or
  // some twin started it, which keeps all-zero rows out.
  std::vector<FigureDef> defs = {{"parts/h", &PartsPerHourOf, 0}};
  for (int m = 0; m < kMacroCount; ++m) {
    bool seen = observed.macros[m] > 0;
    for (const TraceFigures& t : twins) seen = seen || t.macros[m] > 0;
    if (seen)
      defs.push_back({std::string("macros/h ") + kScriptMacroNames[m], &MacrosPerHourOf, m});
  }
  defs.push_back({"waits for a pallet/h", &WaitsPerHourOf, 0});
  defs.push_back({"waiting share", &WaitShareOf, 0});
  defs.push_back({"buffer-full share", &BufferFullShareOf, 0});
  defs.push_back({"outages/h", &OutagesPerHourOf, 0});
  defs.push_back({"outage share", &OutageShareOf, 0});
  std::vector<CheckRow> rows;
  for (const FigureDef& d : defs) {
    CheckRow row;
    row.name = d.name;
    row.observed = d.value(observed, d.arg);
    const size_t n = twins.size();
    // Sample mean and unbiased variance over the twins: no twins give mean 0, and one twin gives
    // variance 0.
    double mean = 0, var = 0;
    for (const TraceFigures& t : twins) mean += d.value(t, d.arg);
    if (n > 0) mean /= static_cast<double>(n);
    for (const TraceFigures& t : twins) {
      const double x = d.value(t, d.arg) - mean;
      var += x * x;
    }
    if (n > 1) var /= static_cast<double>(n - 1);
    // One shift's value, not the mean's: the prediction interval.
    const double half = Quantile95(n) * std::sqrt(var * (1 + 1.0 / static_cast<double>(n)));
    row.twinMean = mean;
    // Every figure is a count, a rate or a share and cannot be negative, so the low end is clipped
    // at 0; the high end is not, so a share's interval can pass 100%.
    row.low = std::max(0.0, mean - half);
    row.high = mean + half;
    // Values that are the same to the figure's shown precision hold too.
    const double eps = IsShare(d.name) ? 0.0005 : 0.05;
    row.within = row.observed >= row.low - eps && row.observed <= row.high + eps;
    rows.push_back(row);
  }
  return rows;
}

// hours only labels the header line.
std::string CheckText(const std::vector<CheckRow>& rows, size_t twinRuns, double hours) {
  std::string out = "observed against the twin: " + std::to_string(twinRuns) + " runs of " +
                    Fixed(hours, 2) + " h\n";
  // At least 6, the length of the "figure" heading.
  size_t width = 6;
  for (const CheckRow& r : rows) width = std::max(width, r.name.size());
  char line[256];
  std::snprintf(line, sizeof line, "%-*s  %9s  %9s  %21s  %s\n", static_cast<int>(width), "figure",
                "observed", "twin", "twin's 95% interval", "verdict");
  out += line;
  bool all = true;
  for (const CheckRow& r : rows) {
    const std::string interval = Shown(r.name, r.low) + " .. " + Shown(r.name, r.high);
    // A row outside the interval by less than eps is still within, so "below" and "above" appear
    // only for rows that fail the eps test.
    std::snprintf(line, sizeof line, "%-*s  %9s  %9s  %21s  %s\n", static_cast<int>(width),
                  r.name.c_str(), Shown(r.name, r.observed).c_str(),
                  Shown(r.name, r.twinMean).c_str(), interval.c_str(),
                  r.within             ? "within"
                  : r.observed < r.low ? "below"
                                       : "above");
    out += line;
    all = all && r.within;
  }
  if (all) {
    out += "observed within the twin's 95 % interval\n";
  } else {
    size_t outside = 0;
    for (const CheckRow& r : rows) outside += r.within ? 0 : 1;
    out += "observed outside the twin's 95 % interval for " + std::to_string(outside) + " of " +
           std::to_string(rows.size()) + " figures\n";
  }
  return out;
}

std::string CheckSvg(const std::vector<CheckRow>& rows, const std::string& title) {
  // SVG pixels: a 230-wide label column, a 360-wide plot, 150 for the value text to the right, and
  // 48 above for the title and legend.
  const double rowH = 22, left = 230, plotW = 360, top = 48;
  const double width = left + plotW + 150;
  const double height = top + rowH * static_cast<double>(rows.size()) + 40;
  std::string s;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                width, height, width, height);
  s += buf;
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text x=\"10\" y=\"20\" font-size=\"14\">" + XmlEscape(title) + "</text>\n";
  // %% because the text goes through snprintf.
  std::snprintf(buf, sizeof buf,
                "<text x=\"%.0f\" y=\"38\" fill=\"#555\">bar: the twin's 95 %% interval; "
                "mark: observed (each row on its own scale)</text>\n",
                left);
  s += buf;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CheckRow& r = rows[i];
    const double y = top + rowH * static_cast<double>(i);
    // The row's scale: around the interval and the observed value, with a
    // margin of half their span on each side (of a tenth of the value, or
    // of 1, when they are one point).
    double lo = std::min(r.low, r.observed), hi = std::max(r.high, r.observed);
    // With low 10, high 14 and observed 20, lo is 10 and hi is 20, the margin is 5 and the scale
    // runs 5..25. With all values at 50 the margin is 5; with all at 0 it is 0.01 for a share and
    // 1 otherwise.
    double margin = (hi - lo) / 2;
    if (!(margin > 0)) margin = std::max(0.1 * std::fabs(hi), IsShare(r.name) ? 0.01 : 1.0);
    lo -= margin;
    hi += margin;
    // Clamping keeps every mark inside the plot area.
    auto x = [&](double v) { return left + plotW * std::clamp((v - lo) / (hi - lo), 0.0, 1.0); };
    std::snprintf(buf, sizeof buf, "<text x=\"10\" y=\"%.1f\">%s</text>\n", y + 14,
                  XmlEscape(r.name).c_str());
    s += buf;
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left,
                  y + 10, left + plotW, y + 10);
    s += buf;
    // At least one pixel wide, so that a zero-width interval, as from a single twin run, still
    // shows.
    std::snprintf(buf, sizeof buf,
                  "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"10\" fill=\"#9cc3e6\"/>\n",
                  x(r.low), y + 5, std::max(1.0, x(r.high) - x(r.low)));
    s += buf;
    // Green when within, red otherwise, matching the verdict text.
    std::snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"/>\n",
                  x(r.observed), y + 10, r.within ? "#1a7f37" : "#cf222e");
    s += buf;
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.1f\">%s %s</text>\n", left + plotW + 10,
                  y + 14, XmlEscape(Shown(r.name, r.observed)).c_str(),
                  r.within ? "within" : "outside");
    s += buf;
  }
  s += "</svg>\n";
  return s;
}
