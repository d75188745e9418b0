// The panel's flight recorder: every call into the robot-control library,
// every box, caption, visibility change and sleep, the start and the end,
// written to a bounded ring of compact binary files (trace_format.h) by the
// trace writer (trace_writer.h).
//
// It is one process-wide recorder on the GUI thread. Records are kept in a
// buffer and written at a box, at a sleep of 500 ms or more, when the
// buffer is full and at the end; a write that fails turns the recorder off
// with one line on standard error and the panel goes on.
#pragma once

#include <cstdint>
#include <string>

#include "recorder/trace_writer.h"

// Starts recording into folder (see TraceWriterOpen) and watches the
// platform's boxes, captions, visibility changes and sleeps. False, with one
// line on standard error, when it cannot; false without a word for
// maxBytes 0.
bool RecorderOpen(const std::string& folder, uint64_t maxBytes);
// RecorderOpen with the folder and size from the environment.
bool RecorderOpenFromEnvironment();
// Writes the end record, writes out the buffer and closes the file. Nothing
// when not recording.
void RecorderEnd(int exitCode, int signal);
