#include <string>
#include <tuple>

#include "tests/cell/cell_fixture.h"

namespace {

struct SortState {
  int32_t wait, count, b1, b2, b3;
  bool operator==(const SortState&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SortState& s) {
  return os << "{wait " << s.wait << ", count " << s.count << ", buffered " << s.b1 << "/" << s.b2
            << "/" << s.b3 << "}";
}

SortState CurrentState() {
  return {WaitState, BufferCount, BufferedPallet1, BufferedPallet2, BufferedPallet3};
}

void SetState(const SortState& s) {
  WaitState = s.wait;
  BufferCount = s.count;
  BufferedPallet1 = s.b1;
  BufferedPallet2 = s.b2;
  BufferedPallet3 = s.b3;
}

struct Outcome {
  std::string macro;
  SortState after;
};

// The oracle, written from the two outcome tables of the decision. The
// buffered counts are cleared first whenever BufferCount is 0, as the
// decision always does before either table applies.
Outcome Oracle(SortState s, int32_t word) {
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

using SortDecisionTest = CellTest;

TEST_F(SortDecisionTest, EveryWordAgainstEveryStateOfTheGrid) {
  int cases = 0;
  for (int32_t wait = 0; wait <= 3; ++wait) {
    for (int32_t count : {0, 1, 8}) {
      for (int32_t b1 = 0; b1 <= 2; ++b1) {
        for (int32_t b2 = 0; b2 <= 2; ++b2) {
          for (int32_t b3 = 0; b3 <= 2; ++b3) {
            const SortState before{wait, count, b1, b2, b3};
            for (int32_t word = 0; word < 128; ++word) {
              SetState(before);
              const std::string macro = form->ChooseMacro(word);
              const Outcome expected = Oracle(before, word);
              ++cases;
              if (macro != expected.macro || CurrentState() != expected.after) {
                ADD_FAILURE() << "word " << word << " from " << before << ": got " << macro << " "
                              << CurrentState() << ", expected " << expected.macro << " "
                              << expected.after;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 4 * 3 * 27 * 128);
}

TEST_F(SortDecisionTest, ResultIsAnEntryOfMacroNames) {
  const char* chosen = form->ChooseMacro(0);
  EXPECT_EQ(chosen, A::MacroNames(*form)[kDescanso]);
}

// Steps: the word, the macro expected and the state after.
struct Step {
  int32_t word;
  const char* macro;
  SortState after;
};

void RunSequence(TMainForm& form, const SortState& start, std::initializer_list<Step> steps) {
  SetState(start);
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("decision " + std::to_string(i++) + ", word " + std::to_string(step.word));
    EXPECT_EQ(std::string(form.ChooseMacro(step.word)), step.macro);
    EXPECT_EQ(CurrentState(), step.after);
  }
}

TEST_F(SortDecisionTest, FromCreation) {
  // The constructor cleared the sort state.
  EXPECT_EQ(CurrentState(), (SortState{0, 0, 0, 0, 0}));
  RunSequence(*form, CurrentState(),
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

TEST_F(SortDecisionTest, BufferedPartsLeaveInPalletOrderSkippingFullPallets) {
  RunSequence(*form, {0, 2, 1, 1, 0}, {{16, "leva_buffer_palet2", {0, 2, 1, 0, 0}}});
  RunSequence(*form, {0, 3, 1, 1, 1}, {{48, "leva_buffer_palet3", {0, 3, 1, 1, 0}}});
  // A present part is served before the buffer.
  RunSequence(*form, {0, 3, 1, 1, 1}, {{1, "leva_palet1", {0, 3, 1, 1, 1}}});
}

TEST_F(SortDecisionTest, WaitingPart) {
  RunSequence(*form, {0, 0, 0, 0, 0},
              {
                  {42, "sem_vaga", {2, 0, 0, 0, 0}},
                  {43, "descanso_carga", {2, 0, 0, 0, 0}},  // the new part bit is not looked at
                  {10, "vaga_palet2", {0, 0, 0, 0, 0}},
              });
  RunSequence(*form, {0, 0, 0, 0, 0},
              {
                  {42, "sem_vaga", {2, 0, 0, 0, 0}},
                  {32, "leva_buffer", {0, 1, 0, 1, 0}},
              });
}

TEST_F(SortDecisionTest, BufferCountNeverFalls) {
  // Eight parts into the buffer, then all carried on.
  SetState({0, 0, 0, 0, 0});
  const int32_t partWords[] = {17, 34, 68, 17, 34, 68, 17, 34};  // part k, pallet k full
  for (int32_t word : partWords) EXPECT_EQ(std::string(form->ChooseMacro(word)), "leva_buffer");
  EXPECT_EQ(CurrentState(), (SortState{0, 8, 3, 3, 2}));
  for (int i = 0; i < 8; ++i) form->ChooseMacro(0);
  EXPECT_EQ(CurrentState(), (SortState{0, 8, 0, 0, 0}));
  EXPECT_EQ(std::string(form->ChooseMacro(8)), "descanso_carga");
  EXPECT_EQ(std::string(form->ChooseMacro(0)), "descanso");
}

TEST_F(SortDecisionTest, CountersStopAtTheLargestValue) {
  SetState({0, INT32_MAX, 0, 0, INT32_MAX});
  EXPECT_EQ(std::string(form->ChooseMacro(68)), "leva_buffer");
  EXPECT_EQ(CurrentState(), (SortState{0, INT32_MAX, 0, 0, INT32_MAX}));
}

}  // namespace
