// The event log reader and the SVG timeline: the JSON subset, a recorded
// run of the simulated cell, damaged logs and hostile texts.
#include "timeline/timeline.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cellview/svg_texts.h"
#include "tests/cellview/xml_check.h"
#include "timeline/jsonl.h"

using namespace std::string_literals;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kScenario = std::string(TIMELINE_TEST_DATA) + "/scenario.jsonl";

// The macro names of the log's macro_start lines, found by plain text search
// (independent of the parser under test).
std::vector<std::string> StartedMacros(const std::string& log) {
  std::vector<std::string> names;
  std::istringstream in(log);
  std::string line;
  const std::string key = "\"macro\":\"";
  while (std::getline(in, line)) {
    if (line.find("\"event\":\"macro_start\"") == std::string::npos) continue;
    size_t at = line.find(key) + key.size();
    names.push_back(line.substr(at, line.find('"', at) - at));
  }
  return names;
}

std::vector<XmlElement> Elements(const std::string& svg) {
  std::vector<XmlElement> elements;
  std::string error;
  EXPECT_TRUE(CheckXml(svg, elements, error)) << error;
  return elements;
}

TEST(ParseJsonObject, AcceptsTheSubsetAndRefusesEverythingElse) {
  std::vector<JsonField> f;
  ASSERT_TRUE(
      ParseJsonObject(R"( {"t": 12.5e1, "event":"x\"y\\z\u00e9\ud83d\ude00", "ok":true, "n":null,)"
                      R"( "deep":{"a":[1,{"b":[]}]}, "neg":-3} )",
                      f));
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].key, "t");
  EXPECT_DOUBLE_EQ(f[0].number, 125);
  EXPECT_EQ(f[1].text, "x\"y\\z\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(f[2].type, JsonField::kBool);
  EXPECT_EQ(f[3].type, JsonField::kNull);
  EXPECT_EQ(f[4].type, JsonField::kNested);
  EXPECT_DOUBLE_EQ(FindField(f, "neg")->number, -3);
  EXPECT_EQ(FindField(f, "absent"), nullptr);
  EXPECT_TRUE(ParseJsonObject("{}", f));
  EXPECT_TRUE(f.empty());

  const char* bad[] = {
      "",
      "[1,2]",
      "{",
      "{\"t\":1",
      "{\"t\":1,}",
      "{\"t\" 1}",
      "{t:1}",
      "{\"t\":01x}",
      "{\"t\":-}",
      "{\"t\":1.}",
      "{\"t\":1e}",
      "{\"t\":\"open}",
      "{\"t\":\"bad \\q escape\"}",
      "{\"t\":\"\\u12\"}",
      "{\"t\":\"\\udc00\"}",
      "{\"t\":\"\\ud800x\"}",
      "{\"t\":\"raw\ttab\"}",
      "{\"t\":tru}",
      "{\"t\":1} trailing",
      "{\"t\":1}{\"t\":2}",
      "{\"a\":[1,2}",
  };
  for (const char* line : bad) EXPECT_FALSE(ParseJsonObject(line, f)) << line;
  // Nesting is bounded, not recursed without end.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(ParseJsonObject(deep, f));
  std::string ok = "{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_TRUE(ParseJsonObject(ok, f));
}

// Switches LC_NUMERIC to a locale whose decimal separator is a comma: an
// installed one, else one compiled for this test from the system's locale
// sources. Restores the C locale when it goes.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "pt_BR.UTF-8",
                             "es_ES.UTF-8", "it_IT.UTF-8", "nl_NL.UTF-8"}) {
      if (Use(name)) return;
    }
    std::string dir = testing::TempDir() + "comma_locale";
    std::string build = "mkdir -p '" + dir + "' && localedef -i de_DE -f ISO-8859-1 '" + dir +
                        "/de_DE' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return;
    setenv("LOCPATH", dir.c_str(), 1);
    ownPath_ = true;
    Use("de_DE");
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (ownPath_) unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  bool Use(const char* name) {
    if (std::setlocale(LC_NUMERIC, name) == nullptr) return false;
    active_ = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    if (!active_) std::setlocale(LC_NUMERIC, "C");
    return active_;
  }
  bool active_ = false;
  bool ownPath_ = false;
};

TEST(ParseJsonObject, NumbersReadTheSameUnderACommaDecimalLocale) {
  Timeline inC = TimelineFromText(ReadFile(kScenario));
  CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma can be used here";
  // The locale is in force: the C library's own reader now stops at the point.
  const char* half = "12.5";
  char* end = nullptr;
  std::strtod(half, &end);
  ASSERT_EQ(end, half + 2);

  std::vector<JsonField> f;
  ASSERT_TRUE(ParseJsonObject(R"({"t": 12.5e1, "a": -0.25, "b": 3E-2, "c": 7})", f));
  EXPECT_DOUBLE_EQ(FindField(f, "t")->number, 125);
  EXPECT_DOUBLE_EQ(FindField(f, "a")->number, -0.25);
  EXPECT_DOUBLE_EQ(FindField(f, "b")->number, 0.03);
  EXPECT_DOUBLE_EQ(FindField(f, "c")->number, 7);
  // A comma is still no decimal separator in JSON.
  EXPECT_FALSE(ParseJsonObject(R"({"t": 12,5})", f));
  // The whole recorded run reads as it does in the C locale.
  Timeline here =
      TimelineFromText(ReadFile(kScenario) + "{\"t\":25000.75,\"event\":\"ei_lost\"}\n");
  EXPECT_EQ(here.badLines, 0);
  EXPECT_EQ(here.events, inC.events + 1);
  EXPECT_EQ(here.macros.size(), inC.macros.size());
  EXPECT_EQ(here.fill.size(), inC.fill.size());
  EXPECT_EQ(here.endMs, std::max<int64_t>(inC.endMs, 25000));
}

TEST(CheckXml, RefusesMalformedDocuments) {
  // The checker that the SVG tests rely on must itself catch faults.
  std::vector<XmlElement> e;
  std::string error;
  EXPECT_TRUE(CheckXml("<?xml version=\"1.0\"?>\n<a x=\"1\"><b/>t &amp; &#38;</a>\n", e, error))
      << error;
  const char* bad[] = {"<a><b></a></b>",       "<a>",         "<a x=1/>",    "<a x=\"<\"/>",
                       "<a>&nbsp;</a>",        "<a>&</a>",    "<a/><b/>",    "text<a/>",
                       "<a x=\"1\" x=\"2\"/>", "<a>\x01</a>", "<a>\xC3</a>", "<a x=\"1\"y=\"2\"/>"};
  for (const char* doc : bad) EXPECT_FALSE(CheckXml(doc, e, error)) << doc;
}

TEST(Timeline, RecordedRunGivesItsMacrosFillSwitchesAndOutage) {
  std::string log = ReadFile(kScenario);
  ASSERT_FALSE(log.empty()) << kScenario;
  Timeline tl = TimelineFromText(log);
  EXPECT_EQ(tl.badLines, 0);
  std::vector<std::string> expected = StartedMacros(log);
  ASSERT_EQ(expected.size(), 8u);
  ASSERT_EQ(tl.macros.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tl.macros[i].name, expected[i]);
    EXPECT_TRUE(tl.macros[i].ended);
    EXPECT_LE(tl.macros[i].startMs, tl.macros[i].endMs);
    if (i > 0) {
      EXPECT_GE(tl.macros[i].startMs, tl.macros[i - 1].endMs);
    }
  }
  EXPECT_EQ(tl.macros.back().how, "fault");
  EXPECT_EQ(tl.macros.front().how, "done");
  // Fill at the end: two parts on pallets 1 and 2, one on 3, buffer used once.
  ASSERT_FALSE(tl.fill.empty());
  const FillSample& last = tl.fill.back();
  EXPECT_EQ(last.buffer, 0);
  EXPECT_EQ(last.pallets[0], 2);
  EXPECT_EQ(last.pallets[1], 2);
  EXPECT_EQ(last.pallets[2], 1);
  EXPECT_EQ(tl.maxFill, 2);
  bool bufferUsed = false;
  for (const FillSample& f : tl.fill) bufferUsed |= f.buffer == 1;
  EXPECT_TRUE(bufferUsed);
  ASSERT_EQ(tl.eiOutages.size(), 1u);
  EXPECT_EQ(tl.eiOutages[0].startMs, 9000);
  EXPECT_EQ(tl.eiOutages[0].endMs, 11500);
  EXPECT_GT(tl.switches.size(), 5u);
  int faults = 0;
  for (const Marker& m : tl.markers) faults += m.event == "fault";
  EXPECT_EQ(faults, 1);
}

// "#rrggbb" as its three channels.
std::vector<int> Channels(const std::string& colour) {
  std::vector<int> c;
  for (int i = 0; i < 3 && colour.size() == 7; ++i) {
    c.push_back(std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16));
  }
  return c;
}

// The channel a colour leans to (0 red, 1 green, 2 blue), -1 for a grey
// (channels within 0x20 of each other).
int Leaning(const std::string& colour) {
  std::vector<int> c = Channels(colour);
  if (c.size() != 3) return -2;
  int top = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
  int spread = *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end());
  return spread < 0x20 ? -1 : top;
}

// Each macro's bar is coloured after what it served: the pallet, or the
// buffer, that gained a part while it ran (found in the log by plain text
// search), in a tint of that series' own colour in the fill chart; a macro
// that placed nothing is grey.
TEST(TimelineSvg, EachMacroBarTakesTheColourOfThePalletItServed) {
  std::string log = ReadFile(kScenario);
  std::vector<XmlElement> elements = Elements(TimelineSvg(TimelineFromText(log)));
  std::map<std::string, std::string> stroke;  // fill series -> its colour
  for (const XmlElement* f : XmlWithClass(elements, "fill")) {
    stroke[f->attributes.at("data-series")] = f->attributes.at("stroke");
  }
  ASSERT_EQ(stroke.size(), 4u);
  // What each started macro placed, in order: "pallet1".."pallet3",
  // "buffer", or "" for nothing.
  std::vector<std::string> served;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"event\":\"macro_start\"") != std::string::npos) served.emplace_back();
    if (served.empty() || line.find("\"event\":\"place\"") == std::string::npos) continue;
    std::string& s = served.back();
    if (line.find("\"to\":\"buffer\"") != std::string::npos) {
      if (s.empty()) s = "buffer";
    } else if (size_t at = line.find("\"pallet\":"); at != std::string::npos) {
      s = "pallet" + line.substr(at + 9, 1);
    }
  }
  std::vector<const XmlElement*> bars = XmlWithClass(elements, "macro");
  ASSERT_EQ(bars.size(), served.size());
  int pallets = 0, buffer = 0, nothing = 0;
  for (size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE(bars[i]->attributes.at("data-macro") + " (" + served[i] + ")");
    const std::string& fill = bars[i]->attributes.at("fill");
    if (served[i].empty()) {
      EXPECT_EQ(Leaning(fill), -1) << fill;
      ++nothing;
      continue;
    }
    EXPECT_EQ(Leaning(fill), Leaning(stroke.at(served[i]))) << fill;
    // A tint: lighter than the series' line, so the label stays legible.
    std::vector<int> bar = Channels(fill), series = Channels(stroke.at(served[i]));
    for (int c = 0; c < 3; ++c) EXPECT_GE(bar[c], series[c]) << fill;
    ++(served[i] == "buffer" ? buffer : pallets);
  }
  EXPECT_GT(pallets, 0);
  EXPECT_GT(buffer, 0);
  EXPECT_GT(nothing, 0);
}

TEST(TimelineSvg, RecordedRunIsWellFormedWithOneBarPerMacroInOrder) {
  std::string log = ReadFile(kScenario);
  std::string svg = TimelineSvg(TimelineFromText(log));
  std::vector<XmlElement> elements = Elements(svg);
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(elements[0].name, "svg");
  std::vector<std::string> expected = StartedMacros(log);
  std::vector<const XmlElement*> bars = XmlWithClass(elements, "macro");
  ASSERT_EQ(bars.size(), expected.size());
  double previousX = -1;
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i]->name, "rect");
    EXPECT_EQ(bars[i]->attributes.at("data-macro"), expected[i]);
    EXPECT_EQ(bars[i]->attributes.at("data-index"), std::to_string(i));
    double x = std::stod(bars[i]->attributes.at("x"));
    double w = std::stod(bars[i]->attributes.at("width"));
    EXPECT_GT(x, previousX);  // left to right in the order they ran
    EXPECT_GE(w, 1.0);
    EXPECT_LE(x + w, 1200.0 + 0.01);
    previousX = x;
  }
  EXPECT_EQ(XmlWithClass(elements, "switch").size(), 7u);
  EXPECT_EQ(XmlWithClass(elements, "fill").size(), 4u);
  EXPECT_EQ(XmlWithClass(elements, "ei-outage").size(), 1u);
  EXPECT_EQ(XmlWithClass(elements, "fault").size(), 1u);
  // Where xmllint is installed, it agrees.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    std::string path = testing::TempDir() + "timeline_scenario.svg";
    std::ofstream(path, std::ios::binary) << svg;
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
  }
}

TEST(TimelineSvg, DamagedLogIsReadAroundItsBadLines) {
  std::string log =
      "{\"t\":0,\"event\":\"load\",\"parts\":3}\n"
      "not json at all\n"
      "\n"
      "{\"t\":100,\"event\":\"macro_start\",\"macro\":\"a\"}\n"
      "{\"t\":150,\"event\":\"switches\",\"word\":300}\n"  // not a 7-bit word
      "{\"event\":\"macro_end\",\"macro\":\"a\"}\n"        // no time
      "{\"t\":\"200\",\"event\":\"macro_end\"}\n"          // time as a string
      "{\"t\":-5,\"event\":\"pick\"}\n"                    // negative time
      "{\"t\":1e300,\"event\":\"pick\"}\n"                 // absurd time
      "{\"t\":210,\"event\":7}\n"                          // event not a string
      "\xFF\xFE\x00garbage\n"
      "{\"t\":250,\"event\":\"macro_start\",\"macro\":\"b\"}\n"  // a's end was lost
      "{\"t\":300,\"event\":\"place\",\"to\":\"pallet\",\"pallet\":9,\"kind\":1}\n"
      "{\"t\":320,\"event\":\"pick\",\"from\":\"buffer\",\"kind\":1}\n"  // buffer empty
      "{\"t\":330,\"event\":\"something_new\",\"x\":[1,2]}\n"
      "{\"t\":400,\"event\":\"ei_lost\"}\n"
      "{\"t\":500,\"event\":\"macro_start\",\"macro\":\"c\"}\n"
      "{\"t\":600,\"event\":\"place\",\"to\":\"pallet\",\"pallet\":2,\"kind\":2}\n"
      "{\"t\":620,\"event\":\"place\",\"to\":\"pallet\",\"pallet\":2"s;  // cut off mid-line
  Timeline tl = TimelineFromText(log);
  EXPECT_EQ(tl.badLines, 9);
  ASSERT_EQ(tl.macros.size(), 3u);
  EXPECT_EQ(tl.macros[0].name, "a");
  EXPECT_EQ(tl.macros[0].endMs, 250);  // closed by the next start
  EXPECT_EQ(tl.macros[1].endMs, 500);
  EXPECT_FALSE(tl.macros[2].ended);  // still running when the log ends
  EXPECT_EQ(tl.macros[2].endMs, 600);
  ASSERT_EQ(tl.eiOutages.size(), 1u);
  EXPECT_EQ(tl.eiOutages[0].endMs, 600);
  EXPECT_EQ(tl.fill.back().pallets[1], 1);
  EXPECT_EQ(tl.fill.back().buffer, 0);
  std::vector<XmlElement> elements = Elements(TimelineSvg(tl));
  EXPECT_EQ(XmlWithClass(elements, "macro").size(), 3u);
  // An empty log still makes a picture.
  Timeline empty = TimelineFromText("");
  EXPECT_EQ(empty.lines, 0);
  elements = Elements(TimelineSvg(empty));
  EXPECT_TRUE(XmlWithClass(elements, "macro").empty());
}

TEST(TimelineSvg, HostileTextsAreEscaped) {
  struct Case {
    const char* json;      // the macro name as written in the log
    const char* expected;  // in the SVG attribute
  } cases[] = {
      {"<script>&amp;\\\"'", "&lt;script&gt;&amp;amp;&quot;&apos;"},
      {"tab\\tnew\\nline\\u0001", "tab\tnew\nline?"},
      {"caf\xE9", "caf\xC3\xA9"},  // a Windows-1252 byte, not UTF-8
      {"\x81\x9D", "??"},          // bytes the code page leaves undefined
      {"ok \xC3\xA9 \xE2\x82\xAC", "ok \xC3\xA9 \xE2\x82\xAC"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a UTF-16 surrogate, read as 1252
      {"\\u0085\\u009f \xC2\x80", "?? ?"},               // C1 controls written as UTF-8 or escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string log = std::string("{\"t\":5,\"event\":\"macro_start\",\"macro\":\"") + c.json +
                      "\"}\n{\"t\":900,\"event\":\"fault\",\"text\":\"" + c.json + "\"}\n";
    Timeline tl = TimelineFromText(log);
    ASSERT_EQ(tl.badLines, 0);
    std::vector<XmlElement> elements = Elements(TimelineSvg(tl));
    std::vector<const XmlElement*> bars = XmlWithClass(elements, "macro");
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0]->attributes.at("data-macro"), c.expected);
  }
}

// The title names the configuration file of the log's latest load by its
// name where that is short enough for the line, its whole path as the
// title's tooltip, and the load marker names it; a log that names no file
// says only "Cell run".
TEST(TimelineSvg, TheTitleNamesTheConfigurationTheCellRead) {
  const std::string longName(60, 'n');
  const struct {
    std::string file;   // the load's file key, JSON-escaped; empty: none
    std::string title;  // how the title's text begins
    std::string tip;    // the title's tooltip, XML-escaped; empty: none
  } cases[] = {
      {"/home/operator/cell/config_6an.klc",
       "Cell run of config_6an.klc: ", "/home/operator/cell/config_6an.klc"},
      {"C:\\\\Trovik\\\\a&b.klc", "Cell run of a&amp;b.klc: ", "C:\\Trovik\\a&amp;b.klc"},
      {"/cells/" + longName, "Cell run: ", "/cells/" + longName},
      {"", "Cell run: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = c.file.empty() ? "" : ",\"file\":\"" + c.file + "\"";
    // Another configuration first: the latest load counts.
    const std::string log =
        "{\"t\":0,\"event\":\"load\",\"parts\":1,\"file\":\"/x/old.klc\"}\n"
        "{\"t\":5,\"event\":\"load\",\"parts\":2" +
        file + "}\n{\"t\":10,\"event\":\"macro_start\",\"macro\":\"m\"}\n";
    const Timeline tl = TimelineFromText(log);
    ASSERT_EQ(tl.badLines, 0);
    ASSERT_EQ(tl.markers.size(), 2u);
    EXPECT_EQ(tl.markers[0].text, "configuration /x/old.klc loaded");
    const std::string svg = TimelineSvg(tl);
    const size_t heading = svg.find("font-weight=\"bold\">");
    ASSERT_NE(heading, std::string::npos);
    const std::string text = svg.substr(heading + 19, svg.find("</text>", heading) - heading - 19);
    EXPECT_EQ(text.rfind(c.title, 0), 0u) << text;
    const size_t tip =
        c.tip.empty() ? text.find("<title>") : text.find("<title>" + c.tip + "</title>");
    EXPECT_EQ(tip == std::string::npos, c.tip.empty()) << text;
    EXPECT_FALSE(Elements(svg).empty()) << "well formed";
  }
}

TEST(TimelineSvg, LongNamesInNarrowBarsAreCutBetweenCharacters) {
  std::string name;
  for (int i = 0; i < 30; ++i) name += "\xC3\xA9";  // 30 two-byte characters
  std::string log;
  for (int i = 0; i < 10; ++i) {
    log += "{\"t\":" + std::to_string(i * 1000) + ",\"event\":\"macro_start\",\"macro\":\"" + name +
           std::to_string(i) + "\"}\n";
  }
  log += "{\"t\":10000,\"event\":\"macro_end\",\"how\":\"done\"}\n";
  std::vector<XmlElement> elements = Elements(TimelineSvg(TimelineFromText(log)));
  ASSERT_EQ(XmlWithClass(elements, "macro").size(), 10u);
  int cut = 0;
  for (const XmlElement& e : elements) {
    if (e.name != "text" || e.text.rfind("\xC3\xA9", 0) != 0) continue;
    EXPECT_LT(e.text.size(), name.size());
    EXPECT_EQ(e.text.substr(e.text.size() - 3), "\xE2\x80\xA6");
    ++cut;
  }
  EXPECT_EQ(cut, 10);
}

// The event log's picture shares the layout of the trace's: whatever the
// log, no two texts overlap and none leaves the picture.
TEST(TimelineSvg, NoTwoTextsOfThePictureOverlap) {
  std::string longNames;
  for (int i = 0; i < 40; ++i) {
    longNames += "{\"t\":" + std::to_string(i * 250) +
                 ",\"event\":\"macro_start\",\"macro\":\"levar_para_o_palete_" + std::to_string(i) +
                 "\"}\n";
  }
  std::string faults =
      "{\"t\":0,\"event\":\"load\",\"file\":\"/c/" + std::string(40, 'k') + ".klc\"}\n";
  for (int i = 0; i < 30; ++i) {
    faults += "{\"t\":" + std::to_string(3600000 + i * 7) +
              ",\"event\":\"fault\",\"text\":\"x\"}\n{\"t\":" + std::to_string(3600000 + i * 7) +
              ",\"event\":\"syntax_error\"}\n";
  }
  const struct {
    const char* what;
    std::string log;
  } cases[] = {
      {"the recorded run", ReadFile(kScenario)},
      {"forty names in narrow bars", longNames},
      {"an hour, faults close together", faults},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<XmlElement> elements = Elements(TimelineSvg(TimelineFromText(c.log)));
    for (const std::string& problem : SvgTextClashes(elements)) ADD_FAILURE() << problem;
    // A cut name keeps enough to tell it from its neighbours ("lev…" does not).
    for (const XmlElement& e : elements) {
      const size_t cut = e.text.rfind("\xE2\x80\xA6");
      if (e.name == "text" && cut != std::string::npos) {
        EXPECT_GE(cut, 6u) << e.text;
      }
    }
  }
}

TEST(TimelineTool, WritesTheFileAndReportsBadLines) {
  std::string dir = testing::TempDir();
  std::string in = dir + "timeline_tool.jsonl";
  std::string out = dir + "timeline_tool.svg";
  std::string err = dir + "timeline_tool.err";
  std::ofstream(in, std::ios::binary) << ReadFile(kScenario) << "broken line\n";
  std::string tool = TIMELINE_BINARY;
  int status = std::system((tool + " '" + in + "' '" + out + "' 2>'" + err + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(err).find("skipped 1 bad line"), std::string::npos) << ReadFile(err);
  std::vector<XmlElement> elements = Elements(ReadFile(out));
  EXPECT_EQ(XmlWithClass(elements, "macro").size(), 8u);
  // A missing input or an unwritable output fails with status 1; no
  // arguments is a usage error.
  status = std::system((tool + " /nonexistent/log.jsonl 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  status = std::system((tool + " '" + in + "' /nonexistent/dir/out.svg 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  status = std::system((tool + " 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
