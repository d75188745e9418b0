// The sort decision: which macro the robot runs next, from this sweep's
// switches and the sort state kept between sweeps.
#include "cell/sort_decision.h"

#include <cstdint>
#include <limits>

namespace {

int32_t& BufferedCount(SortState& state, int32_t pallet) {
  switch (pallet) {
    case 1:
      return state.BufferedPallet1;
    case 2:
      return state.BufferedPallet2;
    default:
      return state.BufferedPallet3;
  }
}

// The counters only ever rise by one per decision; stopping at the largest
// value keeps them defined however long the process runs.
void Raise(int32_t& counter) {
  if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

// A part for pallet k goes into the buffer.
void PutInBuffer(SortState& state, int32_t pallet) {
  Raise(state.BufferCount);
  Raise(BufferedCount(state, pallet));
}

}  // namespace

// Only BufferFull keeps a part out of the buffer: BufferCount is never
// lowered, so it cannot stand for the buffer's free places.
int32_t PartPallet(int32_t sensorWord) {
  if (sensorWord & kPartForPallet3) return 3;
  if (sensorWord & kPartForPallet2) return 2;
  if (sensorWord & kPartForPallet1) return 1;
  return 0;
}

SortDecision ChooseMacro(const SortState& state, int32_t SensorWord) {
  SortState next = state;
  int32_t& BufferCount = next.BufferCount;
  int32_t& WaitState = next.WaitState;
  int choice = SensorWord == 0 ? kDescanso : kDescansoCarga;

  if (BufferCount == 0) {
    next.BufferedPallet1 = 0;
    next.BufferedPallet2 = 0;
    next.BufferedPallet3 = 0;
  }

  // Part pass.
  if (WaitState == 0) {
    const int32_t pallet = PartPallet(SensorWord);
    if (pallet == 0) {
      if (BufferCount == 0) {
        choice = kDescanso;
      } else {
        // Buffered parts leave in pallet order, skipping a full pallet.
        for (int32_t k = 1; k <= 3; ++k) {
          int32_t& buffered = BufferedCount(next, k);
          if (buffered > 0 && !PalletFull(SensorWord, k)) {
            choice = kLevaBufferPalet1 + (k - 1);
            --buffered;
            break;
          }
        }
      }
    } else if (!PalletFull(SensorWord, pallet)) {
      choice = kLevaPalet1 + (pallet - 1);
    } else if (BufferIsFull(SensorWord)) {
      choice = kSemVaga;
      WaitState = pallet;
    } else {
      choice = kLevaBuffer;
      PutInBuffer(next, pallet);
    }
  }

  // Wait pass, also in the decision that has just set WaitState.
  if (WaitState >= 1 && WaitState <= 3) {
    const int32_t pallet = WaitState;
    if (!PalletFull(SensorWord, pallet)) {
      choice = kVagaPalet1 + (pallet - 1);
      WaitState = 0;
    } else if (!BufferIsFull(SensorWord)) {
      choice = kLevaBuffer;
      PutInBuffer(next, pallet);
      WaitState = 0;
    }
  }

  return {choice, next};
}
