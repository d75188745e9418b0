// Ending the panel on SIGINT, SIGTERM and SIGHUP, cleanly and promptly.
//
// The signal handler only notes the signal and wakes the GUI thread through
// a pipe. The desktop acts on it at its safe points on the GUI thread: in
// Sleep (a long sleep is cut short), in the modal loop of a message box and
// in the message loop. There the shutdown hook runs once (the application
// passes one that destroys its main form, which releases what the form
// holds), and then the process ends through the desktop's EndProcess with
// exit code 128 + the signal number. Code that never returns to the message
// loop (the sort cycle) still sleeps and shows boxes, so it is ended there.
#pragma once

// Whether the panel acts on this signal number: SIGHUP (1), SIGINT (2) and
// SIGTERM (15), numbered as on POSIX (a Windows request is noted as
// SIGTERM), so that a trace recorded on one system is read on another.
bool IsShutdownSignal(int signal);

// Installs the handler for SIGINT, SIGTERM and SIGHUP and creates the wake
// pipe; on Windows, which has no signals, only the wake event: the requests
// come as window messages (shutdown_win32.cpp). Called once at start,
// before the first window.
void InstallShutdownSignals();

// The function run at the safe point before the process ends; null (the
// default) for none.
void SetShutdownHook(void (*hook)());

// What the handler does: notes the signal (the first one noted counts) and
// wakes the GUI thread. Async-signal-safe; tests call it to simulate a
// signal.
void NoteShutdownSignal(int signal);

// The signal noted and not yet acted on; 0 for none.
int PendingShutdownSignal();

#if defined(_WIN32)
// Signalled once a request has been noted, for the waits of the desktop;
// null before InstallShutdownSignals.
void* ShutdownWakeEvent();
#else
// Readable once a signal has been noted, for poll or the event loop; -1
// before InstallShutdownSignals.
int ShutdownWakeDescriptor();
#endif
// Empties the wake pipe or resets the event (the pending signal stays noted).
void DrainShutdownWake();

// The safe point. With a signal pending and no hook running: closes a box
// that is open with kBoxClosedByEndRequest (observer.h), runs the hook, then
// CurrentDesktop().EndProcess(128 + signal), which does not return.
// Returns at once otherwise.
void ShutdownIfRequested();

// True while the hook runs. A signal that arrives then is noted but not
// acted on again: the process ends when the hook returns.
bool ShuttingDown();
// While the hook runs, the signal it runs for; 0 otherwise.
int ShutdownSignal();
