// The fixture library's call log: one line per call, appended to the file
// named by TROVIK_FIXTURE_LOG (nothing is written when it is unset).
#pragma once

void FixtureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
