// The sort decision: which macro the robot runs next, from one sweep's
// switches and the sort state kept between sweeps.
#pragma once

#include <cstdint>

#include "cell/cell_state.h"

// Roles of the sensor word's bits (bit n-1 is switch n).
inline constexpr int32_t kPartForPallet1 = 1 << 0;
inline constexpr int32_t kPartForPallet2 = 1 << 1;
inline constexpr int32_t kPartForPallet3 = 1 << 2;
inline constexpr int32_t kBufferFull = 1 << 3;

// Full bit of pallet k (1..3) is bit 3 + k.
inline bool PalletFull(int32_t sensorWord, int32_t pallet) {
  return (sensorWord >> (3 + pallet)) & 1;
}
inline bool BufferIsFull(int32_t sensorWord) {
  return (sensorWord & kBufferFull) != 0;
}

// Pallet of the present part; the highest part bit decides, 0 for no part.
int32_t PartPallet(int32_t sensorWord);

struct SortDecision {
  int Macro;       // a MacroIndex
  SortState Next;  // the sort state after this decision
};

// Pure: the same state and sensor word always give the same decision.
SortDecision ChooseMacro(const SortState& state, int32_t SensorWord);
