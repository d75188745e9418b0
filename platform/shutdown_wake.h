// Between the shutdown's safe-point logic and the system's way of waking
// the GUI thread: a pipe on POSIX, an event on Windows.
#pragma once

// Wakes whatever the GUI thread waits in; async-signal-safe on POSIX.
void WakeForShutdown();
