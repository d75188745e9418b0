// The seeded run that the replay tests record: the panel's code on the
// simulated cell in virtual time with the seeded scenario's configuration
// cut to 12 parts, sorted to the end and ended with Cancel at the cycle's
// Ei prompt, recorded by the flight recorder. The same on every system, so
// that a run recorded by one build can be replayed by another.
#pragma once

#include <cstdint>
#include <string>

struct CellSnapshot;

// Every planned part delivered, none on the belt, in the gripper or the
// buffer: the seeded run's end.
bool AllSorted(const CellSnapshot& s);

// Writes the scenario's configuration cut to 12 parts into the folder
// scenario. Empty when done, else what went wrong.
std::string WriteShortScenario(const std::string& scenarioSource, const std::string& scenario);

// Records the run into the folder traces (a ring of at most maxBytes), the
// scenario's files written to the folder scenario (which becomes the current
// directory while it runs). Empty when done, else what went wrong.
std::string RecordSeededRun(const std::string& scenarioSource, const std::string& scenario,
                            const std::string& traces, uint64_t maxBytes = 64 << 20);
