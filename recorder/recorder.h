// The panel's flight recorder: the trace writer (trace_writer.h) and the
// observer of the platform that turns its boxes, beeps, repaints, captions,
// visibility changes and sleeps into records, and the operator's presses of the
// window's buttons. The calls into the robot-control library
// are recorded by the binding's thunks through the writer.
//
// It is one process-wide recorder on the GUI thread. The file's header and
// start record are written out when it is created; a box, a sleep of 500 ms
// or more, the first sleep after a caption or visibility change (the first
// sleep of a sort cycle) and RecorderFlush (the panel calls it after the
// bind and at the end of every button handler) write out what is buffered,
// so that a run killed outright keeps everything up to its last press. A
// write that fails turns the recorder off with one line on standard error
// and the panel goes on.
#pragma once

#include <cstdint>
#include <string>

// Starts recording into folder (see TraceWriterOpen) and watches the
// platform's boxes, captions, visibility changes and sleeps. False, with one
// line on standard error, when it cannot; false without a word for
// maxBytes 0.
bool RecorderOpen(const std::string& folder, uint64_t maxBytes);
// RecorderOpen with the folder and size from the environment.
bool RecorderOpenFromEnvironment();
// The operator pressed the button of that control name (the panel calls it
// as each button's handler starts). Nothing when not recording.
void RecorderPress(const char* control);
// Writes out what is buffered. Nothing when not recording.
void RecorderFlush();
// Writes the end record, writes out the buffer and closes the file. Nothing
// when not recording.
void RecorderEnd(int exitCode, int signal);
