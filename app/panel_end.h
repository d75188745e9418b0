// How the panel ends, in one place: its process (entry.cpp) and its replay
// (trovik-trace replay) end through these, so that the replay's end record
// is the panel's own and is compared with the recorded one.
#pragma once

// The window has been closed (its destroy handler released the library):
// the end record; the exit code, 0.
int PanelEndClosed();

// The start or the run failed and the failure has been shown: the end
// record; the exit code, 1.
int PanelEndFailed();

// Ctrl+C, SIGTERM or SIGHUP at a safe point: destroyWindow(context)
// destroys the window as closing it would (its destroy handler releases
// the library) and is false when there is no window yet (a signal while the
// bind's version prompt is open), in which case the library is released on
// its own; then the end record with 128 + the signal. The exit code, which
// the platform ends the process with.
int PanelEndOnSignal(int signal, bool (*destroyWindow)(void* context), void* context);
