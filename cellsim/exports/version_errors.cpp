// Exports: the library's version, the parallel ports' addresses, and the
// descriptions of its statuses.
#include "cellsim/exports/entry.h"

using namespace cellsim;

CELLSIM_ENTRY(klvVersionGet, version) {
  NEED(version);
  *version = kVersion;
  return kOk;
}

CELLSIM_ENTRY(klvLptPortAddrGet, lpt, address) {
  NEED(address);
  static const int32_t kAddresses[] = {0x378, 0x278, 0x3BC};
  if (lpt < 1 || lpt > 3) return kBadNumber;
  *address = kAddresses[lpt - 1];
  return kOk;
}

CELLSIM_ENTRY(klvErrMsgSizeOf, status, size) {
  return SizeOf(g.texts.Describe(status), size);
}

CELLSIM_ENTRY(klvErrMsgGet, status, buffer, size, written) {
  return CopyText(g.texts.Describe(status), buffer, size, written);
}
