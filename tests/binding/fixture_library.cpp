// A stand-in robot library for the binding tests, built once per case.
//
// Every entry point is exported with a body that does nothing. The build
// selects the case:
//   FIXTURE_VERSION         the version klvVersionGet reports (default 00.02.17.00)
//   FIXTURE_VERSION_STATUS  the status klvVersionGet returns (default 0)
//   FIXTURE_OMIT_VERSION    leaves klvVersionGet out
//   -D<name>=<name>_omitted renames one entry point, so that its name is not
//                           exported at all.
#include "robotlib/klv_api.h"

#ifndef FIXTURE_VERSION
#define FIXTURE_VERSION 0x00021700
#endif
#ifndef FIXTURE_VERSION_STATUS
#define FIXTURE_VERSION_STATUS 0
#endif

#pragma GCC diagnostic ignored "-Wunused-parameter"

// klvVersionGet gets its own body below; its generic one goes under another name.
#define klvVersionGet klvVersionGet_generic
#define FIXTURE_ENTRY(name, params)            \
  extern "C" StatusCode KLV_CALL name params { \
    return 0;                                  \
  }
KLV_ENTRY_POINTS(FIXTURE_ENTRY)
#undef FIXTURE_ENTRY
#undef klvVersionGet

#ifndef FIXTURE_OMIT_VERSION
extern "C" StatusCode KLV_CALL klvVersionGet(int32_t* version) {
  if (FIXTURE_VERSION_STATUS != 0) return FIXTURE_VERSION_STATUS;
  *version = static_cast<int32_t>(FIXTURE_VERSION);
  return 0;
}
#endif
