// The statuses of the simulated cell library. Every one has a description
// (klvErrMsgSizeOf/klvErrMsgGet); those marked dynamic describe the latest
// occurrence (which file, which line, which macro).
#pragma once

#include <cstdint>

#include "robotlib/klv_status.h"

namespace cellsim {

enum Status : int32_t {
  kOk = 0,
  kLibNotFound = LIB_NOT_FOUND,          // the panel's own: the library file cannot be loaded
  kLibEntryMissing = LIB_ENTRY_MISSING,  // the panel's own: an entry point is missing
  kNoConfig = 2001,
  kBadRobot = 2002,
  kBadEi = 2003,
  kNullArgument = 2004,
  kBufferTooSmall = 2005,
  kBadNumber = 2006,
  kBadSize = 2007,
  kReadOnly = 2008,
  kConfigOpen = 2010,     // dynamic
  kConfigInvalid = 2011,  // dynamic: file, line, problem
  kConfigSave = 2012,     // dynamic
  kLogOpen = 2013,        // dynamic
  kViewOpen = 2014,       // dynamic
  kLogWrite = 2015,       // dynamic: the file and the system's reason
  kScriptOpen = 2020,     // dynamic
  kScriptInvalid = 2021,  // dynamic: file, line, problem
  kNoScript = 2022,
  kUnknownMacro = 2023,  // dynamic
  kBusy = 2024,
  kBadMode = 2025,
  kCellFault = 2030,  // dynamic: what, macro, line
  kUnsupported = 2050,
  kInjected = 2060,  // dynamic: which entry point
  kInternal = 2070,  // dynamic: a call the library could not complete (memory)
};

}  // namespace cellsim
