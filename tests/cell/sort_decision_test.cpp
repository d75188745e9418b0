// The sort decision on its own: a pure function of the sort state and the
// sensor word, checked against an oracle written from the outcome tables.
#include "cell/sort_decision.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The macro names in MacroIndex order, as the window fills MacroNames.
const char* const kNames[kMacroCount] = {
    "pega_esteira",       "descanso_carga",     "descanso",           "pega_buffer",
    "leva_buffer",        "leva_palet1",        "leva_palet2",        "leva_palet3",
    "leva_buffer_palet1", "leva_buffer_palet2", "leva_buffer_palet3", "sem_vaga",
    "vaga_palet1",        "vaga_palet2",        "vaga_palet3",
};

// The state in the order the tables below are written in.
struct State {
  int32_t wait, count, b1, b2, b3;
  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{wait " << s.wait << ", count " << s.count << ", buffered " << s.b1 << "/" << s.b2
            << "/" << s.b3 << "}";
}

State FromSortState(const SortState& s) {
  return {s.WaitState, s.BufferCount, s.BufferedPallet1, s.BufferedPallet2, s.BufferedPallet3};
}

SortState ToSortState(const State& s) {
  SortState out;
  out.WaitState = s.wait;
  out.BufferCount = s.count;
  out.BufferedPallet1 = s.b1;
  out.BufferedPallet2 = s.b2;
  out.BufferedPallet3 = s.b3;
  return out;
}

// One decision: the macro's name and the state after it.
struct Decided {
  std::string macro;
  State after;
};

Decided Decide(const State& before, int32_t word) {
  const SortDecision d = ChooseMacro(ToSortState(before), word);
  EXPECT_GE(d.Macro, 0);
  EXPECT_LT(d.Macro, kMacroCount);
  if (d.Macro < 0 || d.Macro >= kMacroCount) return {"<out of range>", FromSortState(d.Next)};
  return {kNames[d.Macro], FromSortState(d.Next)};
}

struct Outcome {
  std::string macro;
  State after;
};

// The oracle, written from the two outcome tables of the decision. The
// buffered counts are cleared first whenever BufferCount is 0, as the
// decision always does before either table applies.
Outcome Oracle(State s, int32_t word) {
  auto bit = [word](int n) { return (word >> n) & 1; };
  const bool bufferFull = bit(3);
  auto palletFull = [&](int k) { return bit(3 + k) != 0; };
  int32_t* buffered[4] = {nullptr, &s.b1, &s.b2, &s.b3};
  const char* const levaPalet[4] = {"", "leva_palet1", "leva_palet2", "leva_palet3"};
  const char* const levaBufferPalet[4] = {"", "leva_buffer_palet1", "leva_buffer_palet2",
                                          "leva_buffer_palet3"};
  const char* const vagaPalet[4] = {"", "vaga_palet1", "vaga_palet2", "vaga_palet3"};

  if (s.count == 0) s.b1 = s.b2 = s.b3 = 0;

  if (s.wait == 0) {
    const int part = bit(2) ? 3 : bit(1) ? 2 : bit(0) ? 1 : 0;
    if (part == 0) {
      if (s.count == 0) return {"descanso", s};
      for (int k = 1; k <= 3; ++k) {
        if (*buffered[k] > 0 && !palletFull(k)) {
          --*buffered[k];
          return {levaBufferPalet[k], s};
        }
      }
      return {word != 0 ? "descanso_carga" : "descanso", s};
    }
    if (!palletFull(part)) return {levaPalet[part], s};
    if (!bufferFull) {
      ++s.count;
      ++*buffered[part];
      return {"leva_buffer", s};
    }
    s.wait = part;
    return {"sem_vaga", s};
  }

  const int k = s.wait;
  if (!palletFull(k)) {
    s.wait = 0;
    return {vagaPalet[k], s};
  }
  if (!bufferFull) {
    ++s.count;
    ++*buffered[k];
    s.wait = 0;
    return {"leva_buffer", s};
  }
  return {"descanso_carga", s};
}

TEST(SortDecisionTest, EveryWordAgainstEveryStateOfTheGrid) {
  std::set<std::string> chosen;
  for (int32_t wait = 0; wait <= 3; ++wait) {
    for (int32_t count : {0, 1, 8}) {
      for (int32_t b1 = 0; b1 <= 2; ++b1) {
        for (int32_t b2 = 0; b2 <= 2; ++b2) {
          for (int32_t b3 = 0; b3 <= 2; ++b3) {
            const State before{wait, count, b1, b2, b3};
            for (int32_t word = 0; word < 128; ++word) {
              const Decided got = Decide(before, word);
              const Outcome expected = Oracle(before, word);
              chosen.insert(got.macro);
              if (got.macro != expected.macro || got.after != expected.after) {
                ADD_FAILURE() << "word " << word << " from " << before << ": got " << got.macro
                              << " " << got.after << ", expected " << expected.macro << " "
                              << expected.after;
              }
            }
          }
        }
      }
    }
  }
  // The grid reaches every macro the sort cycle runs, and only those.
  const std::set<std::string> executed = {
      "descanso_carga",     "descanso",    "leva_buffer",        "leva_palet1",
      "leva_palet2",        "leva_palet3", "leva_buffer_palet1", "leva_buffer_palet2",
      "leva_buffer_palet3", "sem_vaga",    "vaga_palet1",        "vaga_palet2",
      "vaga_palet3"};
  EXPECT_EQ(chosen, executed);
}

TEST(SortDecisionTest, SameStateAndWordGiveTheSameDecision) {
  const SortState start = ToSortState({0, 1, 1, 0, 0});
  const SortDecision first = ChooseMacro(start, 0);
  const SortDecision second = ChooseMacro(start, 0);
  EXPECT_EQ(first.Macro, second.Macro);
  EXPECT_EQ(FromSortState(first.Next), FromSortState(second.Next));
  EXPECT_EQ(FromSortState(start), (State{0, 1, 1, 0, 0})) << "the input state was changed";
}

// Steps: the word, the macro expected and the state after.
struct Step {
  int32_t word;
  const char* macro;
  State after;
};

void RunSequence(const State& start, std::initializer_list<Step> steps) {
  State state = start;
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("decision " + std::to_string(i++) + ", word " + std::to_string(step.word));
    const Decided got = Decide(state, step.word);
    EXPECT_EQ(got.macro, step.macro);
    EXPECT_EQ(got.after, step.after);
    state = got.after;
  }
}

TEST(SortDecisionTest, FromAFreshState) {
  EXPECT_EQ(FromSortState(SortState{}), (State{0, 0, 0, 0, 0}));
  RunSequence({0, 0, 0, 0, 0},
              {
                  {0, "descanso", {0, 0, 0, 0, 0}},
                  {8, "descanso", {0, 0, 0, 0, 0}},   // buffer full, nothing buffered
                  {16, "descanso", {0, 0, 0, 0, 0}},  // pallet 1 full, nothing buffered
                  {7, "leva_palet3", {0, 0, 0, 0, 0}},
                  {3, "leva_palet2", {0, 0, 0, 0, 0}},
                  {17, "leva_buffer", {0, 1, 1, 0, 0}},
                  {0, "leva_buffer_palet1", {0, 1, 0, 0, 0}},
                  {0, "descanso", {0, 1, 0, 0, 0}},
                  {16, "descanso_carga", {0, 1, 0, 0, 0}},
              });
}

TEST(SortDecisionTest, BufferedPartsLeaveInPalletOrderSkippingFullPallets) {
  RunSequence({0, 2, 1, 1, 0}, {{16, "leva_buffer_palet2", {0, 2, 1, 0, 0}}});
  RunSequence({0, 3, 1, 1, 1}, {{48, "leva_buffer_palet3", {0, 3, 1, 1, 0}}});
  // A present part is served before the buffer.
  RunSequence({0, 3, 1, 1, 1}, {{1, "leva_palet1", {0, 3, 1, 1, 1}}});
}

TEST(SortDecisionTest, WaitingPart) {
  RunSequence({0, 0, 0, 0, 0},
              {
                  {42, "sem_vaga", {2, 0, 0, 0, 0}},
                  {43, "descanso_carga", {2, 0, 0, 0, 0}},  // the new part bit is not looked at
                  {10, "vaga_palet2", {0, 0, 0, 0, 0}},
              });
  RunSequence({0, 0, 0, 0, 0}, {
                                   {42, "sem_vaga", {2, 0, 0, 0, 0}},
                                   {32, "leva_buffer", {0, 1, 0, 1, 0}},
                               });
}

TEST(SortDecisionTest, BufferCountNeverFalls) {
  // Eight parts into the buffer, then all carried on.
  State state{0, 0, 0, 0, 0};
  const int32_t partWords[] = {17, 34, 68, 17, 34, 68, 17, 34};  // part k, pallet k full
  for (int32_t word : partWords) {
    const Decided got = Decide(state, word);
    EXPECT_EQ(got.macro, "leva_buffer");
    state = got.after;
  }
  EXPECT_EQ(state, (State{0, 8, 3, 3, 2}));
  for (int i = 0; i < 8; ++i) state = Decide(state, 0).after;
  EXPECT_EQ(state, (State{0, 8, 0, 0, 0}));
  EXPECT_EQ(Decide(state, 8).macro, "descanso_carga");
  EXPECT_EQ(Decide(state, 0).macro, "descanso");
}

TEST(SortDecisionTest, CountersStopAtTheLargestValue) {
  const Decided got = Decide({0, INT32_MAX, 0, 0, INT32_MAX}, 68);
  EXPECT_EQ(got.macro, "leva_buffer");
  EXPECT_EQ(got.after, (State{0, INT32_MAX, 0, 0, INT32_MAX}));
}

}  // namespace
