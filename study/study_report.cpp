#include "study/study_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>

#include "text/cp1252.h"
#include "text/json_string.h"
#include "text/xml_escape.h"

namespace {

// The average advance of a character of the pictures' sans-serif font, in
// ems: a little wider than its letters' and digits' own, so that a text
// estimated with it is not wider than that.
constexpr double kSvgCharEm = 0.6;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The study's figures besides throughput, one line each: the column of the
// text table, the key of the CSV column and of the JSON field (the head's
// words joined by '_', with the figure's unit after them), their
// formats, the value of one run that is averaged over the clean runs, and
// the run's own figure with its JSON key in the list of runs.
struct Figure {
  const char* head;        // text table column
  const char* key;         // CSV column and JSON key of the mean
  const char* textFormat;  // of the mean times textScale in the text table
  double textScale;
  const char* dataFormat;  // of the mean in the CSV and the JSON
  double (*perRun)(const RunResult&);
  const char* runKey;  // JSON key of the run's own figure
  int64_t (*run)(const RunResult&);
};

double Share(int64_t ms, const RunResult& r) {
  return ms / static_cast<double>(r.durationMs);
}

const Figure kFigures[] = {
    {"macro", "macro_share", "%.1f%%", 100, "%.5f",
     [](const RunResult& r) { return Share(r.macroMs, r); }, "macro_ms",
     [](const RunResult& r) { return r.macroMs; }},
    {"buffer full", "buffer_full_share", "%.1f%%", 100, "%.5f",
     [](const RunResult& r) { return Share(r.bufferFullMs, r); }, "buffer_full_ms",
     [](const RunResult& r) { return r.bufferFullMs; }},
    {"sem_vaga", "sem_vaga_per_run", "%.1f", 1, "%.3f",
     [](const RunResult& r) { return static_cast<double>(r.semVagaCount); }, "sem_vaga",
     [](const RunResult& r) { return static_cast<int64_t>(r.semVagaCount); }},
    {"wait s", "wait_s_per_run", "%.1f", 1, "%.3f",
     [](const RunResult& r) { return r.semVagaMs / 1000.0; }, "wait_ms",
     [](const RunResult& r) { return r.semVagaMs; }},
    {"pallets", "pallets_replaced_per_run", "%.1f", 1, "%.3f",
     [](const RunResult& r) { return static_cast<double>(r.palletsReplaced); }, "pallets_replaced",
     [](const RunResult& r) { return static_cast<int64_t>(r.palletsReplaced); }},
    {"ei outages", "ei_outages_per_run", "%.1f", 1, "%.3f",
     [](const RunResult& r) { return static_cast<double>(r.eiOutages); }, "ei_outages",
     [](const RunResult& r) { return static_cast<int64_t>(r.eiOutages); }},
    {"ei down s", "ei_down_s_per_run", "%.1f", 1, "%.3f",
     [](const RunResult& r) { return r.eiDownMs / 1000.0; }, "ei_down_ms",
     [](const RunResult& r) { return r.eiDownMs; }},
};

// The faults a run did not plan: how the list of faulted runs names them,
// the JSON key of the count.
struct FaultCount {
  const char* words;
  const char* key;
  int32_t RunResult::*count;
};

const FaultCount kFaults[] = {
    {"Ei outage", "unplanned_ei_outages", &RunResult::unplannedEiOutages},
    {"syntax error", "syntax_errors", &RunResult::syntaxErrors},
    {"cell fault", "cell_faults", &RunResult::cellFaults},
    {"other box", "other_boxes", &RunResult::otherBoxes},
};

std::string FaultWords(const RunResult& r) {
  std::string words;
  for (const FaultCount& f : kFaults) {
    const int32_t n = r.*f.count;
    if (n == 0) continue;
    if (!words.empty()) words += ", ";
    words += f.words + std::string(" x") + std::to_string(n);
  }
  return words;
}

// The texts are Windows-1252 bytes, written as JSON in UTF-8.
std::string JsonOf(const std::string& cp1252) {
  return JsonString(Cp1252ToUtf8(cp1252));
}

// A path as JSON: its bytes as they are when they are UTF-8, else read as
// Windows-1252 (a configuration file's own encoding).
std::string JsonOfPath(const std::string& path) {
  return IsValidUtf8(path) ? JsonString(path) : JsonOf(path);
}

// The lines that say what the study ran on: the base configuration and the
// traces it was calibrated from.
std::string Provenance(const Study& study) {
  std::string out = "base configuration: " + study.baseConfig + "\n";
  if (study.calibratedFrom.empty()) return out;
  out += "calibrated from: ";
  for (size_t i = 0; i < study.calibratedFrom.size(); ++i) {
    out += (i ? ", " : "") + study.calibratedFrom[i];
  }
  return out + "\n";
}

// Columns of text, the first `left` of them left-aligned.
std::string Columns(const std::vector<std::vector<std::string>>& rows, size_t left) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string pad(width[i] - row[i].size(), ' ');
      if (i > 0) line += "  ";
      line += i < left ? row[i] + pad : pad + row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string SettingsName(const Combination& c) {
  std::string name;
  for (const Setting& s : c.settings) {
    if (!name.empty()) name += ' ';
    name += s.key + "=" + s.value;
  }
  return name;
}

}  // namespace

std::string BaseConfigName(const std::string& given) {
  return given.empty() ? std::string("config_6an.klc (shipped)") : given;
}

size_t FigureCount() {
  return std::size(kFigures);
}

double TQuantile95(int df) {
  static const double table[] = {0,     12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365,
                                 2.306, 2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131,
                                 2.120, 2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069,
                                 2.064, 2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
  if (df < 1) return 0;
  if (df <= 30) return table[df];
  // Cornish-Fisher expansion around the normal quantile; good to 1e-3 past 30.
  const double z = 1.959964;
  const double n = df;
  return z + (z * z * z + z) / (4 * n) +
         (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * n * n);
}

double PartsPerHour(const RunResult& r) {
  return r.durationMs > 0 ? r.partsSorted * 3.6e6 / static_cast<double>(r.durationMs) : 0;
}

Summary Summarise(const Study& study, size_t combination) {
  Summary s;
  s.means.assign(std::size(kFigures), 0);
  std::vector<double> pph;
  for (const RunRecord& run : study.runs) {
    if (run.combination != combination) continue;
    const RunResult& r = run.result;
    if (r.Faulted() || !r.completed) {
      ++s.faulted;
      continue;
    }
    ++s.clean;
    pph.push_back(PartsPerHour(r));
    for (size_t i = 0; i < std::size(kFigures); ++i) s.means[i] += kFigures[i].perRun(r);
  }
  if (s.clean == 0) return s;
  const double n = s.clean;
  double sum = 0;
  for (double v : pph) sum += v;
  s.partsPerHour = sum / n;
  if (s.clean >= 2) {
    double sq = 0;
    for (double v : pph) sq += (v - s.partsPerHour) * (v - s.partsPerHour);
    const double sd = std::sqrt(sq / (n - 1));
    s.halfWidth = TQuantile95(s.clean - 1) * sd / std::sqrt(n);
  }
  for (double& mean : s.means) mean /= n;
  return s;
}

std::string RunName(const Study& study, const RunRecord& run) {
  std::string name = SettingsName(study.combinations[run.combination]);
  if (!name.empty()) name += ' ';
  return name + "seed=" + std::to_string(run.seed);
}

std::string RunTraceFolder(const std::string& dir, const Study& study, const RunRecord& run) {
  std::string combination;
  for (const Setting& s : study.combinations[run.combination].settings) {
    if (!combination.empty()) combination += ',';
    combination += s.key + "=" + s.value;
  }
  if (combination.empty()) combination = "base";
  return dir + "/" + combination + "/seed-" + std::to_string(run.seed);
}

std::string TableText(const Study& study) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head = study.keys;
  for (const char* h : {"runs", "parts/h", "95% interval"}) head.push_back(h);
  for (const Figure& f : kFigures) head.push_back(f.head);
  head.push_back("faulted");
  rows.push_back(head);
  for (size_t c = 0; c < study.combinations.size(); ++c) {
    const Summary s = Summarise(study, c);
    std::vector<std::string> row;
    for (const Setting& set : study.combinations[c].settings) row.push_back(set.value);
    row.push_back(std::to_string(s.clean));
    if (s.clean == 0) {
      row.resize(row.size() + 2 + std::size(kFigures), "-");
    } else {
      row.push_back(Format("%.1f", s.partsPerHour));
      row.push_back(s.halfWidth < 0 ? "-"
                                    : Format("%.1f", s.partsPerHour - s.halfWidth) + " .. " +
                                          Format("%.1f", s.partsPerHour + s.halfWidth));
      for (size_t i = 0; i < std::size(kFigures); ++i) {
        row.push_back(Format(kFigures[i].textFormat, kFigures[i].textScale * s.means[i]));
      }
    }
    row.push_back(std::to_string(s.faulted));
    rows.push_back(row);
  }
  char head1[160];
  std::snprintf(head1, sizeof head1, "%zu combination%s x %zu run%s, %g h simulated each\n",
                study.combinations.size(), study.combinations.size() == 1 ? "" : "s",
                study.combinations.empty() ? 0 : study.runs.size() / study.combinations.size(),
                study.runs.size() == study.combinations.size() ? "" : "s", study.hours);
  std::string out = head1;
  out += Provenance(study);
  out += Columns(rows, study.keys.size());
  out +=
      "parts/h: parts placed on a pallet per simulated hour, mean over the runs without a fault;\n"
      "macro, buffer full: share of the time; sem_vaga: parts that had nowhere to go, per run;\n"
      "wait s: seconds from sem_vaga to vaga_palet (waiting for a pallet), per run;\n"
      "pallets: pallets replaced per run; ei outages, ei down s: the Ei outages the\n"
      "configuration schedules and the seconds the Ei was down, per run;\n"
      "faulted: runs with a fault, listed below.\n";
  bool any = false;
  for (const RunRecord& run : study.runs) {
    const RunResult& r = run.result;
    if (!r.Faulted() && r.completed) continue;
    if (!any) out += "\nRuns with a fault (not in the figures above):\n";
    any = true;
    std::string words = FaultWords(r);
    if (!r.completed) words += words.empty() ? "ended early" : ", ended early";
    char text[160];
    std::snprintf(text, sizeof text, "; %.1f parts/h over %.0f s", PartsPerHour(r),
                  r.durationMs / 1000.0);
    out += "  " + RunName(study, run) + ": " + words + text;
    std::string first = r.faultText;
    for (char& ch : first) {
      if (ch == '\n') ch = ' ';
    }
    if (!first.empty()) out += "; first: \"" + first + "\"";
    out += "\n";
  }
  return out;
}

std::string CsvText(const Study& study) {
  // The columns of the text table, in its order, each named by its head.
  std::string out;
  for (const std::string& k : study.keys) out += k + ",";
  out += "runs,parts_per_h,ci95_low,ci95_high";
  for (const Figure& f : kFigures) out += std::string(",") + f.key;
  out += ",faulted\n";
  for (size_t c = 0; c < study.combinations.size(); ++c) {
    const Summary s = Summarise(study, c);
    for (const Setting& set : study.combinations[c].settings) out += set.value + ",";
    out += std::to_string(s.clean);
    if (s.clean == 0) {
      out += std::string(3 + std::size(kFigures), ',');
    } else {
      out += Format(",%.3f", s.partsPerHour);
      out += s.halfWidth < 0 ? std::string(",,")
                             : Format(",%.3f", s.partsPerHour - s.halfWidth) +
                                   Format(",%.3f", s.partsPerHour + s.halfWidth);
      for (size_t i = 0; i < std::size(kFigures); ++i) {
        out += "," + Format(kFigures[i].dataFormat, s.means[i]);
      }
    }
    out += "," + std::to_string(s.faulted) + "\n";
  }
  return out;
}

std::string JsonText(const Study& study) {
  std::string out = "{\n  \"hours\": " + Format("%g", study.hours) +
                    ",\n  \"base_configuration\": " + JsonOfPath(study.baseConfig) +
                    ",\n  \"calibrated_from\": [";
  for (size_t i = 0; i < study.calibratedFrom.size(); ++i) {
    out += (i ? ", " : "") + JsonOfPath(study.calibratedFrom[i]);
  }
  out += "],\n  \"combinations\": [";
  for (size_t c = 0; c < study.combinations.size(); ++c) {
    const Summary s = Summarise(study, c);
    out += c ? ",\n    {" : "\n    {";
    out += "\"settings\": {";
    bool first = true;
    for (const Setting& set : study.combinations[c].settings) {
      out += (first ? "" : ", ") + JsonOf(set.key) + ": " + JsonOf(set.value);
      first = false;
    }
    out +=
        "}, \"runs\": " + std::to_string(s.clean) + ", \"faulted\": " + std::to_string(s.faulted);
    if (s.clean > 0) {
      out += ", \"parts_per_h\": " + Format("%.3f", s.partsPerHour);
      if (s.halfWidth >= 0) out += ", \"ci95_half_width\": " + Format("%.3f", s.halfWidth);
      for (size_t i = 0; i < std::size(kFigures); ++i) {
        out += ", \"" + std::string(kFigures[i].key) +
               "\": " + Format(kFigures[i].dataFormat, s.means[i]);
      }
    }
    out += "}";
  }
  out += "\n  ],\n  \"runs\": [";
  for (size_t i = 0; i < study.runs.size(); ++i) {
    const RunRecord& run = study.runs[i];
    const RunResult& r = run.result;
    out += i ? ",\n    {" : "\n    {";
    out += "\"run\": " + JsonOf(RunName(study, run)) +
           ", \"combination\": " + std::to_string(run.combination) +
           ", \"seed\": " + std::to_string(run.seed) +
           ", \"completed\": " + (r.completed ? std::string("true") : std::string("false")) +
           ", \"simulated_ms\": " + std::to_string(r.durationMs) +
           ", \"parts_delivered\": " + std::to_string(r.partsDelivered) +
           ", \"parts_sorted\": " + std::to_string(r.partsSorted) +
           ", \"parts_per_h\": " + Format("%.3f", PartsPerHour(r));
    for (const Figure& f : kFigures) {
      out += ", \"" + std::string(f.runKey) + "\": " + std::to_string(f.run(r));
    }
    for (const FaultCount& f : kFaults) {
      out += ", \"" + std::string(f.key) + "\": " + std::to_string(r.*f.count);
    }
    out += ", \"conserved\": " + (r.conserved ? std::string("true") : std::string("false")) +
           ", \"conservation_checks\": " + std::to_string(r.conservationChecks);
    if (r.faultText[0] != '\0') out += ", \"first_fault\": " + JsonOf(r.faultText);
    out += "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

double SvgTextWidth(const std::string& text, double fontSize) {
  return static_cast<double>(text.size()) * kSvgCharEm * fontSize;
}

namespace {

// A series' label in lines no wider than width (at the legend's font size),
// broken between settings; a setting wider than that has a line of its own.
std::vector<std::string> LegendLines(const std::string& label, double width, double fontSize) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at <= label.size()) {
    size_t end = label.find(' ', at);
    if (end == std::string::npos) end = label.size();
    const std::string word = label.substr(at, end - at);
    if (!word.empty()) {
      const std::string longer = line.empty() ? word : line + " " + word;
      if (!line.empty() && SvgTextWidth(longer, fontSize) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
    }
    at = end + 1;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

namespace {

// A value of the x axis as a number: the whole text, finite.
bool AsNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(value);
}

// How each series is told apart from the others where they coincide: its
// colour, the shape of its markers (drawn hollow, so that one shape never
// hides another at the same point; paths about the point 0,0) and the dashes
// of its line.
const char* const kSeriesColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                      "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
const char* const kMarkerShapes[] = {
    "M-4,0A4,4 0 1,0 4,0A4,4 0 1,0 -4,0Z",  // circle
    "M-3.5,-3.5H3.5V3.5H-3.5Z",             // square
    "M0,-4.5L4,3L-4,3Z",                    // triangle
    "M0,-5L5,0L0,5L-5,0Z",                  // diamond
    "M0,4.5L4,-3L-4,-3Z",                   // triangle pointing down
    "M-4,-4L4,4M-4,4L4,-4",                 // cross
};
const char* const kLineDashes[] = {"none", "7 4", "2 3", "9 3 2 3"};
// Markers closer than this (vertically, at the same x) cover each other.
constexpr double kCoincidePx = 6;

template <size_t n>
const char* Nth(const char* const (&list)[n], size_t k) {
  return list[k % n];
}

// One marker of series k at x, y.
std::string Marker(size_t k, double x, double y) {
  char b[256];
  std::snprintf(b, sizeof b,
                "<path class=\"marker\" transform=\"translate(%.1f %.1f)\" d=\"%s\" fill=\"none\" "
                "stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                x, y, Nth(kMarkerShapes, k), Nth(kSeriesColours, k));
  return b;
}

}  // namespace

std::string SvgText(const Study& study) {
  // Throughput against the first varied key, one series for each setting
  // of the others. Values that are all numbers are placed to scale and
  // joined by lines; any other values are categories, evenly spaced in the
  // order given, and not joined. Series are told apart by colour, marker
  // shape and dashes, so that one that coincides with another still shows.
  // The legend is a column right of the plot: a label wider than the
  // column is broken between its settings, and the picture grows wider for
  // a setting that does not fit and taller for a legend longer than the plot.
  const double left = 70, top = 40, plotW = 450, plotH = 340;
  const double fontSize = 12, lineStep = 15, entryGap = 4;
  const double swatchX = left + plotW + 12, swatchW = 20, labelX = swatchX + swatchW + 6;
  const double labelWidth = 152, margin = 10;
  std::vector<std::string> xs;
  std::map<std::string, std::vector<size_t>> series;  // other settings -> combinations
  std::vector<std::string> seriesOrder;
  for (size_t c = 0; c < study.combinations.size(); ++c) {
    const auto& settings = study.combinations[c].settings;
    std::string x = settings.empty() ? std::string("all") : settings[0].value;
    if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
    std::string rest;
    for (size_t i = 1; i < settings.size(); ++i) {
      if (!rest.empty()) rest += ' ';
      rest += settings[i].key + "=" + settings[i].value;
    }
    if (!series.count(rest)) seriesOrder.push_back(rest);
    series[rest].push_back(c);
  }
  // The x of each value: to scale between the smallest and the largest
  // when all are numbers, else by its place in the order given.
  std::vector<double> values(xs.size());
  bool numeric = true;
  for (size_t i = 0; i < xs.size(); ++i) numeric = numeric && AsNumber(xs[i], values[i]);
  double lo = 0, hi = 0;
  if (numeric && !values.empty()) {
    lo = *std::min_element(values.begin(), values.end());
    hi = *std::max_element(values.begin(), values.end());
  }
  auto X = [&](size_t i) {
    if (numeric) {
      return left + (hi > lo ? plotW * (0.05 + 0.9 * (values[i] - lo) / (hi - lo)) : plotW / 2);
    }
    return left + (xs.size() == 1 ? plotW / 2 : plotW * (0.05 + 0.9 * i / (xs.size() - 1.0)));
  };
  double yMax = 0;
  for (size_t c = 0; c < study.combinations.size(); ++c) {
    const Summary s = Summarise(study, c);
    if (s.clean > 0) yMax = std::max(yMax, s.partsPerHour + std::max(0.0, s.halfWidth));
  }
  // A round top for the axis.
  double step = yMax > 0 ? std::pow(10.0, std::floor(std::log10(yMax / 5))) : 1;
  if (yMax / step > 10) step *= 2;
  if (yMax / step > 10) step *= 2.5;
  double top1 = std::ceil(yMax / step) * step;
  if (top1 <= 0) top1 = 1;
  auto Y = [&](double v) { return top + plotH * (1 - v / top1); };
  std::vector<std::vector<std::string>> legend;
  double widest = labelWidth;
  double legendBottom = top;
  auto Label = [&](size_t k) {
    return seriesOrder[k].empty() ? std::string("shipped cell") : seriesOrder[k];
  };
  for (size_t k = 0; k < seriesOrder.size(); ++k) {
    legend.push_back(LegendLines(Label(k), labelWidth, fontSize));
    for (const std::string& line : legend.back())
      widest = std::max(widest, SvgTextWidth(line, fontSize));
    legendBottom += legend.back().size() * lineStep + entryGap;
  }
  // A series whose markers all lie on those of an earlier one (the same
  // values, no further apart than a marker) is said so below the legend:
  // its shape and dashes show only where one looks closely.
  std::vector<std::vector<std::pair<size_t, double>>> drawn(seriesOrder.size());
  for (size_t k = 0; k < seriesOrder.size(); ++k) {
    for (size_t c : series[seriesOrder[k]]) {
      const Summary s = Summarise(study, c);
      if (s.clean == 0) continue;
      const auto& settings = study.combinations[c].settings;
      const std::string x = settings.empty() ? std::string("all") : settings[0].value;
      drawn[k].push_back({std::find(xs.begin(), xs.end(), x) - xs.begin(), Y(s.partsPerHour)});
    }
  }
  std::vector<std::string> note;
  for (size_t k = 1; k < drawn.size(); ++k) {
    for (size_t j = 0; j < k; ++j) {
      bool same = !drawn[k].empty() && drawn[k].size() == drawn[j].size();
      for (size_t p = 0; same && p < drawn[k].size(); ++p) {
        same = drawn[k][p].first == drawn[j][p].first &&
               std::fabs(drawn[k][p].second - drawn[j][p].second) < kCoincidePx;
      }
      if (!same) continue;
      for (const std::string& line :
           LegendLines(Label(k) + " lies on " + Label(j), labelWidth + swatchW + 6, fontSize)) {
        note.push_back(line);
        widest = std::max(widest, SvgTextWidth(line, fontSize) - swatchW - 6);
      }
      break;
    }
  }
  const double noteTop = legendBottom + (note.empty() ? 0 : 8);
  if (!note.empty()) legendBottom = noteTop + note.size() * lineStep + 4;
  const double W = std::ceil(labelX + widest + margin);
  const double H = std::ceil(std::max(top + plotH + 60, legendBottom + margin));
  std::string o;
  char b[512];
  std::snprintf(b, sizeof b,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                W, H, W, H);
  o += b;
  std::snprintf(b, sizeof b,
                "<text x=\"%.0f\" y=\"22\" font-size=\"14\">Parts per hour (mean, 95%% interval "
                "over the seeds), %g h simulated</text>\n",
                left, study.hours);
  o += b;
  for (int i = 0; i * step <= top1 + 1e-9; ++i) {
    const double v = i * step;
    std::snprintf(b, sizeof b,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
                  left, Y(v), left + plotW, Y(v), left - 6, Y(v) + 4, v);
    o += b;
  }
  std::snprintf(b, sizeof b,
                "<rect class=\"plot\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                "fill=\"none\" stroke=\"black\"/>\n",
                left, top, plotW, plotH);
  o += b;
  // A tick at every value; its label where it clears the one before (values
  // close together on a scale would print over each other), left to right.
  std::vector<size_t> byX(xs.size());
  for (size_t i = 0; i < byX.size(); ++i) byX[i] = i;
  std::stable_sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return X(a) < X(b); });
  double labelledTo = -1e9;
  for (size_t i : byX) {
    std::snprintf(b, sizeof b,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>\n",
                  X(i), top + plotH, X(i), top + plotH + 5);
    o += b;
    const double w = SvgTextWidth(xs[i], fontSize);
    if (X(i) - w / 2 < labelledTo + 4) continue;
    labelledTo = X(i) + w / 2;
    std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                  X(i), top + plotH + 18, XmlEscape(xs[i]).c_str());
    o += b;
  }
  const std::string xName = study.keys.empty() ? std::string() : study.keys[0];
  std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
                left + plotW / 2, top + plotH + 46, XmlEscape(xName).c_str());
  o += b;
  std::snprintf(b, sizeof b,
                "<text transform=\"translate(18 %.1f) rotate(-90)\" text-anchor=\"middle\">"
                "parts per hour</text>\n",
                top + plotH / 2);
  o += b;
  for (size_t k = 0; k < seriesOrder.size(); ++k) {
    const char* colour = Nth(kSeriesColours, k);
    // The points in the order of x, so that a line runs left to right.
    std::vector<std::pair<double, double>> points;
    std::string markers;
    for (size_t c : series[seriesOrder[k]]) {
      const Summary s = Summarise(study, c);
      if (s.clean == 0) continue;
      const auto& settings = study.combinations[c].settings;
      const std::string x = settings.empty() ? std::string("all") : settings[0].value;
      const size_t i = std::find(xs.begin(), xs.end(), x) - xs.begin();
      points.push_back({X(i), Y(s.partsPerHour)});
      if (s.halfWidth > 0) {
        std::snprintf(b, sizeof b,
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n"
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n"
                      "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n",
                      X(i), Y(s.partsPerHour - s.halfWidth), X(i), Y(s.partsPerHour + s.halfWidth),
                      colour, X(i) - 4, Y(s.partsPerHour - s.halfWidth), X(i) + 4,
                      Y(s.partsPerHour - s.halfWidth), colour, X(i) - 4,
                      Y(s.partsPerHour + s.halfWidth), X(i) + 4, Y(s.partsPerHour + s.halfWidth),
                      colour);
        o += b;
      }
      markers += Marker(k, X(i), Y(s.partsPerHour));
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (numeric && points.size() > 1) {
      o += "<polyline class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1.5\" stroke-dasharray=\"" + Nth(kLineDashes, k) + "\" points=\"";
      for (size_t p = 0; p < points.size(); ++p) {
        std::snprintf(b, sizeof b, "%s%.1f,%.1f", p == 0 ? "" : " ", points[p].first,
                      points[p].second);
        o += b;
      }
      o += "\"/>\n";
    }
    o += markers;
  }
  o += "<g class=\"legend\">\n";
  double entryTop = top;
  for (size_t k = 0; k < legend.size(); ++k) {
    const double baseline = entryTop + 14;
    // The swatch: the series' line (when its points are joined) and marker.
    std::snprintf(b, sizeof b,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                  "stroke-width=\"2\" stroke-dasharray=\"%s\"/>\n",
                  swatchX, baseline - 4, swatchX + swatchW, baseline - 4, Nth(kSeriesColours, k),
                  numeric ? Nth(kLineDashes, k) : "none");
    o += numeric ? b : std::string();
    o += Marker(k, swatchX + swatchW / 2, baseline - 4);
    for (size_t i = 0; i < legend[k].size(); ++i) {
      std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\">", labelX, baseline + lineStep * i);
      o += b + XmlEscape(legend[k][i]) + "</text>\n";
    }
    entryTop += legend[k].size() * lineStep + entryGap;
  }
  o += "</g>\n";
  if (!note.empty()) {
    o += "<g class=\"note\">\n";
    for (size_t i = 0; i < note.size(); ++i) {
      std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\">", swatchX,
                    noteTop + 14 + lineStep * i);
      o += b + XmlEscape(note[i]) + "</text>\n";
    }
    o += "</g>\n";
  }
  o += "</svg>\n";
  return o;
}
