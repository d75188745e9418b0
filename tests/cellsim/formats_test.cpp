// The configuration and script formats: the shipped files, broken inputs
// with the line and problem they report, the writer's round trip.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cellsim/config.h"
#include "cellsim/script.h"
#include "cellsim/text_util.h"

using namespace cellsim;

namespace {

// Reads the whole file in binary mode, so the parsers get the bytes unchanged, with no line-ending
// translation; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// CELLSIM_DATA_DIR is joined to the file name by string-literal concatenation, so it must expand
// to a string literal.
std::string ShippedConfigText() {
  return ReadFile(CELLSIM_DATA_DIR "/config_6an.klc");
}
std::string ShippedScriptText() {
  return ReadFile(CELLSIM_DATA_DIR "/tarefa3.klv");
}

// The fifteen macro names that ScriptDefinesEveryPanelMacroWithoutASyntaxError requires the
// shipped script to define, each looked up with Script::Find.
const char* const kPanelMacros[] = {
    "pega_esteira",       "descanso_carga",     "descanso",           "pega_buffer",
    "leva_buffer",        "leva_palet1",        "leva_palet2",        "leva_palet3",
    "leva_buffer_palet1", "leva_buffer_palet2", "leva_buffer_palet3", "sem_vaga",
    "vaga_palet1",        "vaga_palet2",        "vaga_palet3",
};

// A small robot for the script cases.
Config TwoServoRobot() {
  // Servos take indices in declaration order (base 0, arm 1) and garra is aux 1, as
  // StatementsParseToTheirOperations relies on; EXPECT_TRUE is used because ASSERT_TRUE returns
  // from the function and only works in one returning void.
  Config c;
  ParseError err;
  EXPECT_TRUE(
      ParseConfig("[robot]\n"
                  "servo = base min -90 max 90 home 0 speed 90\n"
                  "servo = arm min 0 max 100 home 50 speed 50\n"
                  "aux = garra\n",
                  c, err))
      << err.message;
  return c;
}

}  // namespace

TEST(ShippedFiles, ConfigurationLoadsWithTheCellItDescribes) {
  Config c;
  ParseError err;
  ASSERT_TRUE(ParseConfig(ShippedConfigText(), c, err)) << err.line << ": " << err.message;
  EXPECT_TRUE(c.hasEi);
  EXPECT_EQ(c.lpt, 1);
  EXPECT_EQ(c.irq, 7);
  ASSERT_TRUE(c.hasRobot);
  EXPECT_EQ(c.robotName, "Braco 6AN");
  ASSERT_EQ(c.servos.size(), 6u);
  EXPECT_EQ(c.servos[0].name, "base");
  EXPECT_EQ(c.servos[5].name, "gripper");
  EXPECT_EQ(c.auxNames.size(), 2u);
  EXPECT_EQ(c.gripperAux, 1);
  EXPECT_TRUE(c.seeded);
  // The shipped cell plans 200 parts; the count comes from the parsed configuration through
  // PlannedParts, not from a single field.
  EXPECT_EQ(PlannedParts(c), 200);
  // Switches 1 to 7 in order; the shipped file is expected to keep the parser's default wiring,
  // and a failure names the switch 1-based.
  const Condition defaultWiring[7] = {
      Condition::PartPallet1, Condition::PartPallet2, Condition::PartPallet3, Condition::BufferFull,
      Condition::Pallet1Full, Condition::Pallet2Full, Condition::Pallet3Full};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(c.wiring[i], defaultWiring[i]) << "switch " << i + 1;
}

TEST(ShippedFiles, ScriptDefinesEveryPanelMacroWithoutASyntaxError) {
  Config c;
  ParseError err;
  ASSERT_TRUE(ParseConfig(ShippedConfigText(), c, err));
  Script s;
  ASSERT_TRUE(ParseScript(ShippedScriptText(), c, s, err)) << err.line << ": " << err.message;
  // Find gives a non-negative index for a defined macro, so a negative result means the name is
  // missing.
  for (const char* name : kPanelMacros) EXPECT_GE(s.Find(name), 0) << name;
  for (const Macro& m : s.macros) {
    // Statement errors do not fail ParseScript (see
    // StatementErrorsStayInTheMacroWithRowColumnAndToken); they stay in the body as Error
    // statements, so each macro must be checked with FirstError, which returns nullptr when there
    // is none.
    const Stmt* e = FirstError(m);
    EXPECT_EQ(e, nullptr) << m.name << " line " << (e ? e->row : 0) << ": "
                          << (e ? e->message : "");
  }
}

TEST(ConfigWriter, WritesWhatTheParserReadsBack) {
  Config c;
  ParseError err;
  ASSERT_TRUE(ParseConfig(ShippedConfigText(), c, err));
  // An outage, an injected fault and view publishing are set so that the writer also emits entries
  // beyond what the shipped file already exercises.
  c.outages.push_back({100, 200});
  c.inject = {true, "klvScriptRunning", 3, true};
  c.viewPublish = true;
  // Formatting, parsing and formatting again must give the same text: after one pass the writer's
  // output is a fixed point of parse-then-write.
  std::string first = FormatConfig(c);
  Config again;
  ASSERT_TRUE(ParseConfig(first, again, err)) << err.line << ": " << err.message << "\n" << first;
  EXPECT_EQ(FormatConfig(again), first);
  EXPECT_EQ(again.servos.size(), c.servos.size());
  EXPECT_EQ(again.outages.size(), 1u);
  EXPECT_TRUE(again.inject.persistent);
}

// Each case changes only the log path and the time scale on top of a configuration with every
// field pushed to an edge, then requires the parsed copy to equal the original by SameConfig.
TEST(ConfigWriter, ASavedConfigurationReadsBackEqualFieldByField) {
  // Texts longer than any line buffer and numbers that need all their digits.
  struct Case {
    const char* what;
    std::string eventLog;
    // 0.1 + 0.2 is 0.30000000000000004, so the writer must print enough significant digits for
    // EXPECT_EQ on the double to hold exactly after the round trip.
    double timeScale;
  } cases[] = {
      {"a 705-character log path", "/tmp/" + std::string(700, 'p'), 1.0},
      {"a scale that needs eight digits", "", 1.0000004},
      {"a scale near the top", "", 99999.999999999},
      {"the smallest scale", "events.jsonl", 0.001},
      {"a scale with a long tail", "", 0.1 + 0.2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Config c;
    ParseError err;
    ASSERT_TRUE(ParseConfig(ShippedConfigText(), c, err));
    c.eventLog = k.eventLog;
    c.timeScale = k.timeScale;
    // 63 characters is the longest robot name the parser accepts; the broken-input cases refuse
    // 64.
    c.robotName = std::string(63, 'r');
    c.outages.push_back({100, 200});
    c.inject = {true, "klvScriptRunning", 3, true};
    // Jitter equal to arrival_ms is the top of its allowed range; one more is refused.
    c.arrivalJitterMs = c.arrivalMs;
    c.outageRate = {3600000, 20000};
    c.timings = {{"coloca_palet1", 2400, 150, 0}, {"sobe", 86400000, 0, 0}};
    std::string text = FormatConfig(c);
    Config back;
    ASSERT_TRUE(ParseConfig(text, back, err)) << err.line << ": " << err.message << "\n" << text;
    EXPECT_TRUE(SameConfig(back, c)) << text;
    EXPECT_EQ(back.eventLog.size(), k.eventLog.size());
    EXPECT_EQ(back.timeScale, k.timeScale);
  }
}

TEST(EventLogText, BytesAreEscapedAsTheWindows1252CharactersTheViewShows) {
  struct Case {
    const char* bytes;
    const char* json;
  } cases[] = {
      {"plain", "plain"},
      {"\"q\\", "\\\"q\\\\"},
      {"\x80", "\\u20ac"},  // the euro sign, not U+0080
      {"\x9f\x8a", "\\u0178\\u0160"},
      {"\x81", "\\u0081"},  // undefined in the code page: the C1 control
      {"\xe9\xa0", "\\u00e9\\u00a0"},
      {"\x01\x7f", "\\u0001\\u007f"},
  };
  for (const Case& k : cases) EXPECT_EQ(JsonText(k.bytes), k.json) << k.bytes;
}

// Shared by the configuration and script structure tests; problem only has to appear somewhere in
// the message, found with std::string::find.
struct BrokenCase {
  const char* text;
  int line;
  const char* problem;  // part of the message
};

TEST(ConfigParser, BrokenInputsNameTheLineAndTheProblem) {
  const BrokenCase cases[] = {
      {"lpt = 1\n", 1, "outside a section"},
      {"[ei]\n[nonsense]\n", 2, "unknown section"},
      {"[ei]\n[ei]\n", 2, "given twice"},
      {"[ei\n", 1, "without closing"},
      {"[ei]\nlpt 1\n", 2, "key = value"},
      {"[ei]\nlpt =\n", 2, "missing value"},
      {"[ei]\n= 3\n", 2, "missing key"},
      {"[ei]\nlpt = 4\n", 2, "from 1 to 3"},
      {"[ei]\nlpt = one\n", 2, "whole number"},
      {"[ei]\nlpt = 1 2\n", 2, "one value"},
      {"[ei]\nlpt = 1\n\n# note\nlpt = 2\n", 5, "first on line 2"},
      {"[ei]\ncolour = red\n", 2, "unknown key"},
      {"[ei]\nscan_ms = 0\n", 2, "scan_ms"},
      {"[robot]\nservo = base min 0 max 10 home 20 speed 5\n", 2, "home outside"},
      {"[robot]\nservo = base min 10 max 0 home 5 speed 5\n", 2, "min is above max"},
      {"[robot]\nservo = base min 0 max 10 home 5\n", 2, "needs min, max, home and speed"},
      {"[robot]\nservo = base min 0 max 10 home 5 speed 0\n", 2, "speed"},
      {"[robot]\nservo = base min 0 max 10 home 5 sped 3\n", 2, "unknown servo attribute"},
      {"[robot]\nservo = 9x min 0 max 1 home 0 speed 1\n", 2, "needs a name"},
      {"[robot]\nservo = a min 0 max 1 home 0 speed 1\nservo = a min 0 max 1 home 0 speed 1\n", 3,
       "declared twice"},
      {"[robot]\naux = g\ngripper_aux = 2\n", 3, "only 1 are declared"},
      {"[robot]\nname = 0123456789012345678901234567890123456789012345678901234567890123\n", 2,
       "longer than 63"},
      {"[switches]\nswitch8 = off\n", 2, "switch1 .. switch7"},
      {"[switches]\nswitch1 = pallet4_full\n", 2, "unknown condition"},
      {"[cell]\nparts = 1 2 4\n", 2, "from 1 to 3"},
      {"[cell]\npallet1_capacity = 65\n", 2, "from 1 to 64"},
      {"[cell]\nbuffer_capacity = -1\n", 2, "from 0 to 64"},
      {"[cell]\nseed = 5\n", 2, "needs 'count'"},
      {"[cell]\ncount = 5\n", 2, "needs 'seed'"},
      {"[cell]\nparts = 1\nseed = 3\ncount = 2\n", 3, "not both"},
      {"[cell]\nmix = 1 1\n", 2, "three weights"},
      {"[cell]\nmix = 0 0 0\n", 2, "all 0"},
      {"[simulation]\ntime_scale = 0\n", 2, "time_scale"},
      {"[simulation]\ntime_scale = 1e3\n", 2, "time_scale"},
      {"[faults]\nei_down = 100\n", 2, "start and a duration"},
      {"[faults]\nei_down = 100 0\n", 2, "ei_down duration"},
      {"[faults]\ninject = klvNoSuch 1 once\n", 2, "unknown entry point"},
      {"[faults]\nei_down_rate = 60000\n", 2, "mean time between outages and a mean length"},
      {"[faults]\nei_down_rate = 0 5000\n", 2, "ei_down_rate mean between"},
      {"[faults]\nei_down_rate = 60000 0\n", 2, "ei_down_rate mean length"},
      {"[cell]\narrival_ms = 1000\n\narrival_jitter_ms = 1001\n", 4, "more than arrival_ms"},
      {"[cell]\narrival_jitter_ms = 2001\n", 2, "more than arrival_ms (2000)"},
      {"[cell]\narrival_jitter_ms = -1\n", 2, "from 0 to"},
      {"[timing]\ncoloca_palet1 = soon\n", 2, "whole number"},
      {"[timing]\ncoloca_palet1 = 0\n", 2, "from 1 to"},
      {"[timing]\ncoloca_palet1 = 2400 +- \n", 2, "deviation"},
      {"[timing]\ncoloca_palet1 = 2400 +- -5\n", 2, "deviation"},
      {"[timing]\ncoloca_palet1 = 2400 \xB1 x\n", 2, "deviation"},
      {"[timing]\n9lives = 2400\n", 2, "not a macro name"},
      {"[timing]\nm = 10\nm = 20\n", 3, "first on line 2"},
      {"[faults]\ninject = klvScriptRunning 1 twice\n", 2, "once or always"},
      {"[view]\npublish = yes\n", 2, "on or off"},
      {"[view]\nname = a/b\n", 2, "view name"},
  };
  for (const BrokenCase& bc : cases) {
    std::string text(bc.text);
    Config c;
    // A sentinel: a failed parse must leave the output Config exactly as it was, so the parser
    // cannot write into it before the whole text has passed.
    c.robotName = "untouched";
    ParseError err;
    EXPECT_FALSE(ParseConfig(text, c, err)) << text;
    EXPECT_EQ(err.line, bc.line) << text << " -> " << err.message;
    EXPECT_NE(err.message.find(bc.problem), std::string::npos) << text << " -> " << err.message;
    EXPECT_EQ(c.robotName, "untouched") << "a failed parse changed the output";
  }
}

// Checks the values of the jitter, outage-rate and timing keys: jitter may equal arrival_ms and
// may come before it, spaces around = are optional, and a trailing # comment is ignored.
TEST(ConfigParser, TheTwinsKeysReadTheirValues) {
  struct Case {
    const char* text;
    int32_t jitter;
    int32_t meanBetween, meanLength;
    std::vector<MacroTiming> timings;
  } cases[] = {
      {"[cell]\narrival_ms = 1000\narrival_jitter_ms = 1000\n", 1000, 0, 0, {}},
      {"[cell]\narrival_jitter_ms = 0\narrival_ms = 10\n", 0, 0, 0, {}},
      {"[faults]\nei_down_rate = 3600000 20000\nei_down = 5 6\n", 0, 3600000, 20000, {}},
      {"[timing]\ncoloca_palet1 = 2400 +- 150\nsobe=900\ndesce = 800\xB1 40 # measured\n"
       "leva = 700+-0\n",
       0,
       0,
       0,
       {{"coloca_palet1", 2400, 150, 2},
        {"sobe", 900, 0, 3},
        {"desce", 800, 40, 4},
        {"leva", 700, 0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config config;
    ParseError err;
    ASSERT_TRUE(ParseConfig(c.text, config, err)) << err.line << ": " << err.message;
    EXPECT_EQ(config.arrivalJitterMs, c.jitter);
    EXPECT_EQ(config.outageRate.meanBetweenMs, c.meanBetween);
    EXPECT_EQ(config.outageRate.meanLengthMs, c.meanLength);
    ASSERT_EQ(config.timings.size(), c.timings.size());
    for (size_t i = 0; i < c.timings.size(); ++i) {
      EXPECT_EQ(config.timings[i], c.timings[i]) << config.timings[i].macro;
      EXPECT_EQ(config.timings[i].line, c.timings[i].line) << config.timings[i].macro;
    }
    for (const MacroTiming& t : c.timings) {
      ASSERT_NE(TimingOf(config, t.macro), nullptr);
      EXPECT_EQ(TimingOf(config, t.macro)->meanMs, t.meanMs);
    }
    // TimingOf returns nullptr for a macro with no timing entry.
    EXPECT_EQ(TimingOf(config, "another"), nullptr);
  }
}

TEST(ConfigParser, LongLineNulByteAndHugeFileAreRefused) {
  Config c;
  ParseError err;
  // The length argument of 14 keeps the embedded NUL ("[ei]\n" is 5 bytes, "lpt = 1" is 7, then
  // NUL and newline); a plain literal would end at the NUL.
  EXPECT_FALSE(ParseConfig(std::string("[ei]\nlpt = 1\0\n", 14), c, err));
  EXPECT_EQ(err.line, 2);
  EXPECT_NE(err.message.find("NUL"), std::string::npos);
  EXPECT_FALSE(ParseConfig("[robot]\nname = " + std::string(2000, 'x') + "\n", c, err));
  EXPECT_EQ(err.line, 2);
  // (1 << 20) + 1 is 1048577 bytes, one past 1 MiB; although the text is also one overlong line,
  // the message must name the size limit.
  EXPECT_FALSE(ParseConfig(std::string((1 << 20) + 1, '#'), c, err));
  EXPECT_NE(err.message.find("1 MiB"), std::string::npos);
}

// Structure faults fail the whole parse, unlike statement errors; an unclosed macro is reported on
// its header line, and the Script's name must be left unchanged.
TEST(ScriptParser, StructureFaultsFailWithTheirLine) {
  Config c = TwoServoRobot();
  const BrokenCase cases[] = {
      {"wait 10\n", 1, "outside a macro"},
      {"macro a\nwait 1\n", 1, "has no 'end'"},
      {"macro a\nmacro b\nend\n", 2, "inside macro"},
      {"end\n", 1, "without 'macro'"},
      {"macro\nend\n", 1, "needs one name"},
      {"macro 1abc\nend\n", 1, "needs one name"},
      {"macro a b\nend\n", 1, "needs one name"},
      {"macro a\nend\n# fine\nmacro a\nend\n", 4, "defined twice"},
      {"macro a\nend now\n", 2, "after 'end'"},
  };
  for (const BrokenCase& bc : cases) {
    Script s;
    s.name = "untouched";
    ParseError err;
    EXPECT_FALSE(ParseScript(bc.text, c, s, err)) << bc.text;
    EXPECT_EQ(err.line, bc.line) << bc.text << " -> " << err.message;
    EXPECT_NE(err.message.find(bc.problem), std::string::npos) << bc.text << " -> " << err.message;
    EXPECT_EQ(s.name, "untouched");
  }
}

// col is the 1-based column where token starts; for a missing token it is one past the end of the
// line, for example 12 for the 11-character "  move base".
struct StatementCase {
  const char* line;
  const char* token;
  int col;
  const char* problem;
};

TEST(ScriptParser, StatementErrorsStayInTheMacroWithRowColumnAndToken) {
  Config c = TwoServoRobot();
  const StatementCase cases[] = {
      {"  jump 3", "jump", 3, "unknown statement"},
      {"  move elbow 10", "elbow", 8, "unknown servo"},
      {"  move base 91", "91", 13, "from -90 to 90"},
      {"  move base", "", 12, "missing position"},
      {"  move base 10 base 20", "base", 16, "moved twice"},
      {"  move base 10 speed 0", "0", 22, "speed"},
      {"  move base 10 speed", "", 21, "missing speed"},
      {"  move base 10 speed 5 arm", "arm", 24, "unexpected"},
      {"  move", "", 7, "missing"},
      {"  wait -1", "-1", 8, "wait time"},
      {"  wait 10 20", "20", 11, "unexpected"},
      {"  aux lamp on", "lamp", 7, "unknown aux"},
      {"  aux garra maybe", "maybe", 13, "on, off"},
      {"  pick pallet 1", "pallet", 8, "conveyor"},
      {"  pick buffer 4", "4", 15, "1, 2 or 3"},
      {"  place pallet", "", 15, "missing a pallet"},
      {"  place conveyor", "conveyor", 9, "pallet K"},
      {"  place buffer now", "now", 16, "unexpected"},
      {"  call nowhere", "nowhere", 8, "undefined macro"},
      {"  call", "", 7, "missing a macro name"},
  };
  for (const StatementCase& sc : cases) {
    // The bad line is wrapped between two waits so that it lands on row 3 (the header is row 1)
    // and the test can check the statements on both sides of the error.
    std::string text = std::string("macro m\n  wait 5\n") + sc.line + "\n  wait 7\nend\n";
    Script s;
    ParseError err;
    ASSERT_TRUE(ParseScript(text, c, s, err)) << sc.line << ": " << err.message;
    ASSERT_EQ(s.macros.size(), 1u);
    const Macro& m = s.macros[0];
    ASSERT_EQ(m.body.size(), 3u) << sc.line;
    EXPECT_EQ(m.body[0].op, Op::Wait);
    const Stmt& e = m.body[1];
    EXPECT_EQ(e.op, Op::Error) << sc.line;
    EXPECT_EQ(e.row, 3) << sc.line;
    EXPECT_EQ(e.col, sc.col) << sc.line;
    EXPECT_EQ(e.token, sc.token) << sc.line;
    EXPECT_NE(e.message.find(sc.problem), std::string::npos) << sc.line << " -> " << e.message;
    // One bad statement becomes a single Error statement in place; parsing carries on with the
    // next line.
    EXPECT_EQ(m.body[2].op, Op::Wait) << "the statement after the error is kept";
  }
}

TEST(ScriptParser, StatementsParseToTheirOperations) {
  Config c = TwoServoRobot();
  Script s;
  ParseError err;
  // In a move, a servo can be given by name or by its 1-based number ("2" is arm, stored as index
  // 1); an aux can be given by number or name, and its state as on or 0.
  ASSERT_TRUE(
      ParseScript("macro helper\nend\n"
                  "macro m   # comment\n"
                  "  move base -10 2 80 speed 30 # both servos\n"
                  "  aux 1 on\n  aux garra 0\n"
                  "  pick conveyor\n  pick buffer 2\n  place pallet 3\n  place buffer\n"
                  "  call helper\n  wait 0\n"
                  "end\n",
                  c, s, err))
      << err.message;
  // Macros are stored in definition order, so helper is 0 and m is 1; the Call statement's arg
  // holds helper's index 0.
  const Macro& m = s.macros[1];
  ASSERT_EQ(m.body.size(), 9u);
  EXPECT_EQ(m.body[0].op, Op::Move);
  EXPECT_EQ(m.body[0].targetCount, 2);
  EXPECT_EQ(m.body[0].targets[0].servo, 0);
  EXPECT_EQ(m.body[0].targets[0].position, -10);
  EXPECT_EQ(m.body[0].targets[1].servo, 1);
  EXPECT_EQ(m.body[0].targets[1].position, 80);
  EXPECT_EQ(m.body[0].value, 30);
  EXPECT_EQ(m.body[1].op, Op::Aux);
  EXPECT_EQ(m.body[1].value, 1);
  EXPECT_EQ(m.body[2].value, 0);
  EXPECT_EQ(m.body[3].op, Op::PickConveyor);
  EXPECT_EQ(m.body[4].op, Op::PickBuffer);
  EXPECT_EQ(m.body[4].arg, 2);
  EXPECT_EQ(m.body[5].op, Op::PlacePallet);
  EXPECT_EQ(m.body[5].arg, 3);
  EXPECT_EQ(m.body[6].op, Op::PlaceBuffer);
  EXPECT_EQ(m.body[7].op, Op::Call);
  EXPECT_EQ(m.body[7].arg, 0);
  EXPECT_EQ(m.body[8].row, 12);
}

// ParseLines parses bare statements into one Macro without macro/end; a macro header there becomes
// an Error statement on its row, and call names resolve against the Script passed in.
TEST(ScriptParser, LooseLinesRefuseMacroHeadersAndResolveCallsInTheScript) {
  Config c = TwoServoRobot();
  Script s;
  ParseError err;
  ASSERT_TRUE(ParseScript("macro helper\n wait 1\nend\n", c, s, err));
  Macro m;
  ParseLines("call helper\nmacro x\nwait 3", c, &s, "(lines)", m);
  ASSERT_EQ(m.body.size(), 3u);
  EXPECT_EQ(m.body[0].op, Op::Call);
  EXPECT_EQ(m.body[1].op, Op::Error);
  EXPECT_EQ(m.body[1].row, 2);
  EXPECT_EQ(FirstError(m), &m.body[1]);
  // The same Macro is reused; body[0] must now be an Error, so ParseLines replaces the body rather
  // than appending to it.
  ParseLines("call helper", c, nullptr, "(lines)", m);
  EXPECT_EQ(m.body[0].op, Op::Error) << "without a script there is nothing to call";
}
