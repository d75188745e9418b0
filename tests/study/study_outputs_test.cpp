// The study's picture and its data files as a reader meets them: every text
// of the SVG inside the picture, the legend clear of the plot and each entry
// clear of the others (text boxes estimated from the font size as the
// layout estimates them), whatever the labels and the number of series; and
// the CSV's columns naming the figures of the text table's heads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "study/study_report.h"
#include "tests/cellview/xml_check.h"

namespace {

struct Box {
  double x0, y0, x1, y1;
  std::string what;
};

bool Overlap(const Box& a, const Box& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool Inside(const Box& a, const Box& outer) {
  return a.x0 >= outer.x0 && a.y0 >= outer.y0 && a.x1 <= outer.x1 && a.y1 <= outer.y1;
}

double Attribute(const std::string& tag, const std::string& name, double otherwise) {
  const std::regex re("[ <]" + name + "=\"([-0-9.]+)\"");
  std::smatch m;
  return std::regex_search(tag, m, re) ? std::stod(m[1]) : otherwise;
}

std::string Unescaped(std::string text) {
  for (const auto& [entity, ch] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    for (size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += ch.size())
      text.replace(at, entity.size(), ch);
  }
  return text;
}

// The box of a <text> element without a transform: its advance estimated as
// the layout does, from the baseline up by the font's ascent and down by
// its descent.
Box TextBox(const std::string& tag, const std::string& content, double inherited) {
  const double size = Attribute(tag, "font-size", inherited);
  const double x = Attribute(tag, "x", 0), y = Attribute(tag, "y", 0);
  const double w = SvgTextWidth(content, size);
  double x0 = x;
  if (tag.find("text-anchor=\"middle\"") != std::string::npos) x0 = x - w / 2;
  if (tag.find("text-anchor=\"end\"") != std::string::npos) x0 = x - w;
  return {x0, y - 0.8 * size, x0 + w, y + 0.25 * size, "text '" + content + "'"};
}

struct Picture {
  Box view{};
  Box plot{};
  std::vector<Box> texts;   // every text of the picture
  std::vector<Box> legend;  // the legend's swatches and texts
  // The legend's entries: the text of each, its lines joined by a space.
  std::vector<std::string> entries;
};

Picture Parse(const std::string& svg) {
  Picture p;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"")));
  p.view = {0, 0, std::stod(m[1]), std::stod(m[2]), "picture"};
  EXPECT_NE(svg.find("width=\"" + m[1].str() + "\" height=\"" + m[2].str() + "\""),
            std::string::npos);
  const double fontSize = Attribute(svg.substr(0, svg.find('>')), "font-size", 16);
  bool inLegend = false;
  const std::regex element("<(/?g|text|line|rect)([^>]*)>(([^<]*)</text>)?");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1], tag = "<" + name + (*it)[2].str();
    if (name == "g") inLegend = tag.find("class=\"legend\"") != std::string::npos;
    if (name == "/g") inLegend = false;
    if (name == "rect" && tag.find("class=\"plot\"") != std::string::npos) {
      const double x = Attribute(tag, "x", 0), y = Attribute(tag, "y", 0);
      p.plot = {x, y, x + Attribute(tag, "width", 0), y + Attribute(tag, "height", 0), "plot"};
    }
    if (name == "text" && tag.find("transform") == std::string::npos) {
      const std::string content = Unescaped((*it)[4]);
      p.texts.push_back(TextBox(tag, content, fontSize));
      if (inLegend) {
        p.legend.push_back(p.texts.back());
        if (p.entries.empty()) p.entries.emplace_back();
        std::string& entry = p.entries.back();
        entry += (entry.empty() ? "" : " ") + content;
      }
    }
    if (name == "line" && inLegend) {
      const double half = Attribute(tag, "stroke-width", 1) / 2;
      p.legend.push_back({Attribute(tag, "x1", 0), Attribute(tag, "y1", 0) - half,
                          Attribute(tag, "x2", 0), Attribute(tag, "y2", 0) + half, "swatch"});
      p.entries.emplace_back();
    }
  }
  return p;
}

// A study of the given combinations (each a list of settings), two clean
// runs each with throughputs a little apart; parts, when given, the parts
// of each combination's first run (else each combination has its own).
Study MakeStudy(const std::vector<std::string>& keys,
                const std::vector<std::vector<std::string>>& values,
                const std::vector<int32_t>& parts = {}) {
  Study study;
  study.hours = 8;
  study.keys = keys;
  for (size_t c = 0; c < values.size(); ++c) {
    Combination combination;
    for (size_t k = 0; k < keys.size(); ++k)
      combination.settings.push_back({keys[k], values[c][k]});
    study.combinations.push_back(combination);
    for (int seed = 0; seed < 2; ++seed) {
      RunRecord run;
      run.combination = c;
      run.seed = 2024 + seed;
      run.result.completed = 1;
      run.result.durationMs = 8 * 3600000;
      run.result.partsSorted =
          static_cast<int32_t>((parts.empty() ? 4600 + 10 * c : parts[c]) + 7 * seed);
      study.runs.push_back(run);
    }
  }
  return study;
}

TEST(StudyPicture, TheLegendFitsThePictureClearOfThePlotAndOfItsOtherEntries) {
  const std::string longMix = "mix=1000000:1000000:1000000";
  std::vector<std::vector<std::string>> many;
  for (int b = 0; b < 30; ++b) many.push_back({"8", std::to_string(b)});
  std::vector<std::vector<std::string>> longLabels;
  for (const char* p : {"4", "8", "16"}) {
    longLabels.push_back({p, "12", "1000000:1000000:1000000", "3600000", "3600000"});
    longLabels.push_back({p, "2", "1:1:1", "1500", "15000"});
  }
  struct Case {
    const char* name;
    Study study;
    std::vector<std::string> labels;  // the legend's entries, in order
  } cases[] = {
      {"one key, as the shipped study",
       MakeStudy({"buffer"}, {{"0"}, {"2"}, {"6"}, {"12"}}),
       {"shipped cell"}},
      {"two keys",
       MakeStudy({"pallet_capacity", "buffer"}, {{"4", "2"}, {"4", "8"}, {"8", "2"}, {"8", "8"}}),
       {"buffer=2", "buffer=8"}},
      {"long labels",
       MakeStudy({"pallet_capacity", "buffer", "mix", "arrival_ms", "replace_ms"}, longLabels),
       {"buffer=12 " + longMix + " arrival_ms=3600000 replace_ms=3600000",
        "buffer=2 mix=1:1:1 arrival_ms=1500 replace_ms=15000"}},
      {"thirty series", MakeStudy({"pallet_capacity", "buffer"}, many), {}},
  };
  for (int b = 0; b < 30; ++b) cases[3].labels.push_back("buffer=" + std::to_string(b));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = SvgText(c.study);
    const Picture p = Parse(svg);
    EXPECT_EQ(p.entries, c.labels);
    EXPECT_GT(p.plot.x1, p.plot.x0);
    for (const Box& t : p.texts) {
      EXPECT_TRUE(Inside(t, p.view)) << t.what << " at " << t.x0 << "," << t.y0 << " .. " << t.x1
                                     << "," << t.y1 << " outside " << p.view.x1 << "x" << p.view.y1;
    }
    for (size_t i = 0; i < p.legend.size(); ++i) {
      const Box& a = p.legend[i];
      EXPECT_TRUE(Inside(a, p.view)) << a.what;
      EXPECT_FALSE(Overlap(a, p.plot)) << a.what << " is over the plot";
      for (size_t j = i + 1; j < p.legend.size(); ++j) {
        EXPECT_FALSE(Overlap(a, p.legend[j])) << a.what << " overlaps " << p.legend[j].what;
      }
    }
  }
  // The shipped study's picture keeps its size.
  const Picture shipped = Parse(SvgText(cases[0].study));
  EXPECT_EQ(shipped.view.x1, 720);
  EXPECT_EQ(shipped.view.y1, 440);
}

// The marks of the picture as a reader sees them: each marker's place,
// shape and colour (the plot's, then the legend's), and each line that joins
// a series' points.
struct Marker {
  double x, y;
  std::string shape, colour;
};
struct Marks {
  std::vector<Marker> plot, legend;
  std::vector<std::vector<std::pair<double, double>>> lines;
  std::vector<std::string> lineStyles;  // colour and dashes of each line
  std::string note;                     // the note below the legend, its lines joined
};

Marks ReadMarks(const std::string& svg) {
  Marks m;
  std::vector<XmlElement> elements;
  std::string error;
  EXPECT_TRUE(CheckXml(svg, elements, error)) << error;
  bool inLegend = false, inNote = false;
  for (XmlElement& e : elements) {
    if (e.name == "g") inLegend = e.attributes["class"] == "legend";
    if (e.name == "g") inNote = e.attributes["class"] == "note";
    if (e.name == "text" && inNote) m.note += (m.note.empty() ? "" : " ") + e.text;
    if (e.name == "path" && e.attributes["class"] == "marker") {
      Marker marker{0, 0, e.attributes["d"], e.attributes["stroke"]};
      EXPECT_EQ(std::sscanf(e.attributes["transform"].c_str(), "translate(%lf %lf)", &marker.x,
                            &marker.y),
                2)
          << e.attributes["transform"];
      (inLegend ? m.legend : m.plot).push_back(marker);
    }
    if (e.name == "polyline") {
      std::vector<std::pair<double, double>> points;
      std::istringstream in(e.attributes["points"]);
      double x = 0, y = 0;
      char comma = 0;
      while (in >> x >> comma >> y) points.push_back({x, y});
      m.lines.push_back(points);
      m.lineStyles.push_back(e.attributes["stroke"] + " " + e.attributes["stroke-dasharray"]);
    }
  }
  return m;
}

// The x axis says what the values are: numbers are placed to scale and
// joined in their order; values that are not numbers are categories, evenly
// spaced in the order given and never joined. Series that coincide (the
// same throughput at every point) stay apart: at each point their markers
// differ in shape, the legend shows each series' own marker, their lines
// differ in dashes, and a note below the legend says which lies on which.
// No two texts of the picture overlap.
TEST(StudyPicture, NumbersAreToScaleAndCoincidingSeriesStayApart) {
  struct Case {
    const char* name;
    Study study;
    std::vector<double> values;  // the x values, in the order given; empty: categories
    size_t seriesCount;
    const char* note;
  } cases[] = {
      {"numbers unevenly apart, two series the same",
       MakeStudy({"pallet_capacity", "buffer"},
                 {{"4", "2"}, {"4", "8"}, {"6", "2"}, {"6", "8"}, {"32", "2"}, {"32", "8"}},
                 {4100, 4100, 4500, 4500, 5200, 5200}),
       {4, 6, 32},
       2,
       "buffer=8 lies on buffer=2"},
      {"numbers given out of order, three series, two the same",
       MakeStudy({"arrival_ms", "buffer"},
                 {{"3000", "0"},
                  {"3000", "2"},
                  {"3000", "8"},
                  {"1500", "0"},
                  {"1500", "2"},
                  {"1500", "8"}},
                 {4000, 4000, 3000, 4600, 4600, 3900}),
       {3000, 1500},
       3,
       "buffer=2 lies on buffer=0"},
      {"numbers close together",
       MakeStudy({"arrival_ms"}, {{"1000"}, {"1001"}, {"1002"}, {"1010"}, {"2000"}}),
       {1000, 1001, 1002, 1010, 2000},
       1,
       ""},
      {"categories",
       MakeStudy({"mix", "buffer"},
                 {{"1:1:1", "2"},
                  {"1:1:1", "8"},
                  {"4:1:1", "2"},
                  {"4:1:1", "8"},
                  {"2:1:1", "2"},
                  {"2:1:1", "8"}},
                 {4600, 4600, 4400, 4400, 4500, 4500}),
       {},
       2,
       "buffer=8 lies on buffer=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = SvgText(c.study);
    const Marks m = ReadMarks(svg);
    const size_t points = c.study.combinations.size() / c.seriesCount;
    ASSERT_EQ(m.plot.size(), c.study.combinations.size()) << svg;
    ASSERT_EQ(m.legend.size(), c.seriesCount) << svg;
    // The markers are drawn series by series, each in the order of its x
    // values as given.
    auto at = [&](size_t point, size_t series) { return m.plot[series * points + point]; };
    if (!c.values.empty()) {
      // x = a + b * value, from the smallest and the largest value.
      const auto [lo, hi] = std::minmax_element(c.values.begin(), c.values.end());
      const double xLo = at(lo - c.values.begin(), 0).x, xHi = at(hi - c.values.begin(), 0).x;
      ASSERT_GT(xHi, xLo);
      for (size_t i = 0; i < points; ++i) {
        const double want = xLo + (c.values[i] - *lo) / (*hi - *lo) * (xHi - xLo);
        EXPECT_NEAR(at(i, 0).x, want, 0.11) << "value " << c.values[i];
      }
      ASSERT_EQ(m.lines.size(), c.seriesCount) << svg;
      for (size_t k = 0; k < c.seriesCount; ++k) {
        ASSERT_EQ(m.lines[k].size(), points);
        for (size_t i = 1; i < points; ++i) {
          EXPECT_LT(m.lines[k][i - 1].first, m.lines[k][i].first) << "joined left to right";
        }
        for (size_t i = 0; i < points; ++i) {
          const auto& p = at(i, k);
          EXPECT_NE(std::find(m.lines[k].begin(), m.lines[k].end(), std::make_pair(p.x, p.y)),
                    m.lines[k].end())
              << "the line goes through its markers";
        }
      }
    } else {
      EXPECT_TRUE(m.lines.empty()) << "categories are not joined: " << svg;
      for (size_t i = 2; i < points; ++i) {
        EXPECT_NEAR(at(i, 0).x - at(i - 1, 0).x, at(1, 0).x - at(0, 0).x, 0.11);
        EXPECT_GT(at(i, 0).x, at(i - 1, 0).x) << "in the order given";
      }
    }
    EXPECT_EQ(m.note, c.note);
    // Series that coincide are told apart where they do.
    for (size_t i = 0; i < points; ++i) {
      for (size_t k = 0; k < c.seriesCount; ++k) {
        EXPECT_EQ(at(i, k).x, at(i, 0).x) << "one x for every series";
        for (size_t j = k + 1; j < c.seriesCount; ++j) {
          if (at(i, k).y != at(i, j).y) continue;
          EXPECT_NE(at(i, k).shape, at(i, j).shape) << "series " << k << " and " << j;
          EXPECT_NE(at(i, k).colour, at(i, j).colour);
        }
      }
    }
    for (size_t k = 0; k < c.seriesCount; ++k) {
      EXPECT_EQ(m.legend[k].shape, at(0, k).shape) << "the legend shows the series' marker";
      EXPECT_EQ(m.legend[k].colour, at(0, k).colour);
      for (size_t j = k + 1; j < m.lineStyles.size(); ++j)
        EXPECT_NE(m.lineStyles[k].substr(m.lineStyles[k].find(' ')),
                  m.lineStyles[j].substr(m.lineStyles[j].find(' ')))
            << "dashes of lines " << k << " and " << j;
    }
    const Picture p = Parse(svg);
    for (size_t i = 0; i < p.texts.size(); ++i) {
      for (size_t j = i + 1; j < p.texts.size(); ++j) {
        EXPECT_FALSE(Overlap(p.texts[i], p.texts[j]))
            << p.texts[i].what << " overlaps " << p.texts[j].what;
      }
    }
  }
}

std::vector<std::string> Split(const std::string& line, const std::regex& between) {
  std::vector<std::string> parts;
  for (auto it = std::sregex_token_iterator(line.begin(), line.end(), between, -1);
       it != std::sregex_token_iterator(); ++it)
    parts.push_back(*it);
  return parts;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A reader puts the text table beside the CSV: each head is the CSV column
// of the same words (joined by '_', "/" read "per", the figure's unit after
// them), in the same order, and the column holds the figure the table shows
// under that head (to the table's precision; a share the table shows in
// per cent).
TEST(StudyOutputs, TheCsvColumnsAreTheTablesHeadsAndHoldTheirFigures) {
  Study study = MakeStudy({"pallet_capacity", "buffer"}, {{"4", "2"}, {"8", "2"}});
  for (RunRecord& run : study.runs) {
    RunResult& r = run.result;
    r.macroMs = 8 * 3600000 * 7 / 10 + 1000 * static_cast<int64_t>(run.seed % 7);
    r.bufferFullMs = 8 * 3600000 / 4 + 500 * static_cast<int64_t>(run.combination);
    r.semVagaCount = 300 + static_cast<int32_t>(run.seed % 5) * 3;
    r.semVagaMs = 4200000 + 777 * static_cast<int64_t>(run.seed);
    r.palletsReplaced = 570 + static_cast<int32_t>(run.combination) * 20;
    r.eiOutages = 7 + static_cast<int32_t>(run.seed % 3);
    r.eiDownMs = 140000 + 333 * static_cast<int64_t>(run.seed);
  }
  // A faulted run, listed on its own and counted in its own column.
  study.runs.back().result.unplannedEiOutages = 1;
  study.baseConfig = "cell.klc";
  const std::vector<std::string> table = Lines(TableText(study));
  const std::vector<std::string> csv = Lines(CsvText(study));
  // The heads follow the lines that say what was run.
  size_t head = 0;
  while (head < table.size() && table[head].rfind("pallet_capacity  ", 0) != 0) ++head;
  ASSERT_GE(table.size(), head + 3);
  ASSERT_EQ(csv.size(), 3u);
  const std::vector<std::string> heads = Split(table[head], std::regex(" {2,}"));
  const std::vector<std::string> columns = Split(csv[0], std::regex(","));
  std::vector<std::string> expected;  // the CSV column of each head's words
  std::vector<size_t> headOf;         // the head of each CSV column
  for (size_t h = 0; h < heads.size(); ++h) {
    if (heads[h] == "95% interval") {
      expected.insert(expected.end(), {"ci95_low", "ci95_high"});
      headOf.insert(headOf.end(), {h, h});
      continue;
    }
    std::string words = std::regex_replace(heads[h], std::regex("/"), "_per_");
    expected.push_back(std::regex_replace(words, std::regex(" "), "_"));
    headOf.push_back(h);
  }
  ASSERT_EQ(columns.size(), expected.size()) << table[head] << "\n" << csv[0];
  for (size_t i = 0; i < columns.size(); ++i) {
    // The column's name begins with the head's words; what follows is a
    // unit ("_share", "_per_run"), never another figure's name.
    EXPECT_EQ(columns[i].rfind(expected[i], 0), 0u) << columns[i] << " under " << heads[headOf[i]];
    const std::string unit = columns[i].substr(expected[i].size());
    EXPECT_TRUE(unit.empty() || unit == "_share" || unit == "_per_run" ||
                unit == "_replaced_per_run")
        << columns[i];
  }
  for (size_t row = 0; row < 2; ++row) {
    SCOPED_TRACE(csv[1 + row]);
    const std::vector<std::string> shown = Split(table[head + 1 + row], std::regex(" {2,}"));
    const std::vector<std::string> data = Split(csv[1 + row], std::regex(","));
    ASSERT_EQ(shown.size(), heads.size());
    ASSERT_EQ(data.size(), columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string text = shown[headOf[i]];
      // A figure the table cannot give (an interval of one run) is empty.
      if (text == "-") {
        EXPECT_EQ(data[i], "") << columns[i];
        continue;
      }
      if (heads[headOf[i]] == "95% interval") {
        const size_t dots = text.find(" .. ");
        ASSERT_NE(dots, std::string::npos) << text;
        text = columns[i] == "ci95_low" ? text.substr(0, dots) : text.substr(dots + 4);
      }
      double value = std::stod(text);
      double precision = 0.05;  // the table's one decimal
      if (text.back() == '%') value /= 100, precision /= 100;
      if (text.find('.') == std::string::npos) precision = 0;
      EXPECT_NEAR(std::stod(data[i]), value, precision + 1e-9)
          << columns[i] << " = " << data[i] << " under " << heads[headOf[i]] << " = " << text;
    }
  }
}

}  // namespace

namespace {

// The table's header names the base configuration and, for a calibrated
// one, its traces; the JSON carries both; the CSV is the table alone.
TEST(StudyOutputs, TheHeaderNamesTheBaseConfigurationAndTheTracesItCameFrom) {
  struct Case {
    const char* base;
    std::vector<std::string> traces;
    const char* header;  // the lines after the first
    const char* json;    // the JSON's fields after the hours
  } cases[] = {
      {"config_6an.klc (shipped)",
       {},
       "base configuration: config_6an.klc (shipped)\nbuffer  runs",
       "\"base_configuration\": \"config_6an.klc (shipped)\",\n  \"calibrated_from\": [],\n"},
      {"twin/cell.klc",
       {"shift-1.trace", "/var/traces/shift 2.trace"},
       "base configuration: twin/cell.klc\ncalibrated from: shift-1.trace, /var/traces/shift "
       "2.trace\nbuffer  runs",
       "\"base_configuration\": \"twin/cell.klc\",\n  \"calibrated_from\": [\"shift-1.trace\", "
       "\"/var/traces/shift 2.trace\"],\n"},
      // A path's bytes that are not UTF-8 are read as Windows-1252.
      {"c\xE9lula.klc",
       {"turno\xB9.trace", "t\xC3\xA9.trace"},
       "base configuration: c\xE9lula.klc\ncalibrated from: turno\xB9.trace, t\xC3\xA9.trace\n",
       "\"base_configuration\": \"c\xC3\xA9lula.klc\",\n  \"calibrated_from\": "
       "[\"turno\xC2\xB9.trace\", \"t\xC3\xA9.trace\"],\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    Study study = MakeStudy({"buffer"}, {{"2"}, {"6"}});
    study.baseConfig = c.base;
    study.calibratedFrom = c.traces;
    const std::string table = TableText(study);
    EXPECT_EQ(table.find("\n"), table.find(std::string("\n") + c.header)) << table;
    EXPECT_NE(JsonText(study).find("\"hours\": 8,\n  " + std::string(c.json)), std::string::npos)
        << JsonText(study);
    EXPECT_EQ(CsvText(study).find(c.base), std::string::npos);
    EXPECT_EQ(CsvText(study).rfind("buffer,runs,", 0), 0u);
  }
}

}  // namespace
