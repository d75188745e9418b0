// Every entry point of the robot library, as weak definitions that log their
// name and succeed. The entry points the panel calls are defined again,
// strongly and with their arguments, in fixture_library.cpp.
#include "robotlib/klv_api.h"
#include "tests/gui/fixture_log.h"

#define KLV_FIXTURE_DEFAULT(name, params)                                     \
  extern "C" __attribute__((weak, visibility("default"))) StatusCode name() { \
    FixtureLog("%s", #name);                                                  \
    return 0;                                                                 \
  }
KLV_ENTRY_POINTS(KLV_FIXTURE_DEFAULT)
#undef KLV_FIXTURE_DEFAULT
