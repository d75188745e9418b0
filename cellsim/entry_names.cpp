/*
 * Builds kEntryNames by turning each KLV_ENTRY_POINTS entry into its name string, then maps a name
 * to its index by linear search.
 */
#include "cellsim/entry_names.h"

#include <cstring>

namespace cellsim {

#define CELLSIM_NAME_OF(name, params) #name,
const char* const kEntryNames[kKlvEntryPointCount] = {KLV_ENTRY_POINTS(CELLSIM_NAME_OF)};
#undef CELLSIM_NAME_OF

int EntryPointIndex(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kKlvEntryPointCount; ++i) {
    if (std::strcmp(kEntryNames[i], name) == 0) return i;
  }
  return -1;
}

}  // namespace cellsim
