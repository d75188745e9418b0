// The ring's folder and files as the system keeps them, one form for POSIX
// (trace_files_posix.cpp) and one for Windows (trace_files_win32.cpp). The
// writer (trace_writer.cpp) decides what goes into the files and when; this
// is only how the folder is made and opened, and how a file in it is
// created, written, listed and removed. It includes no system header, so
// the writer needs none, and it is internal to the recorder's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A system handle of an open folder or file: a descriptor on POSIX, a HANDLE
// on Windows; kTraceNoHandle when none is open.
using TraceHandle = intptr_t;
inline constexpr TraceHandle kTraceNoHandle = -1;

#ifdef _WIN32
inline constexpr char kTracePathSeparator = '\\';
// The variable the state folder comes from, named when it is missing.
inline constexpr char kTraceStateVariable[] = "LOCALAPPDATA";
#else
inline constexpr char kTracePathSeparator = '/';
inline constexpr char kTraceStateVariable[] = "HOME";
#endif

// The folder of the ring: its path as given and, while it is open, the
// handle that the files are created and listed through.
struct TraceFolder {
  std::string path;
  TraceHandle handle = kTraceNoHandle;
};

struct TraceRingFile {
  std::string name;
  uint64_t size = 0;
};

enum class TraceCreate {
  kCreated,
  kExists,  // the name is taken (by anything: a file, a folder, a link)
  kFailed,
};

// The value of an environment variable; false when it is not set.
bool TraceGetEnvironment(const char* name, std::string& value);
// The system's state folder for the traces: $XDG_STATE_HOME/trovik or
// $HOME/.local/state/trovik on POSIX, %LOCALAPPDATA%\Trovik on Windows.
// Empty when the variables give no absolute path.
std::string TraceStateFolder();
// The path of a file of the folder, as messages and TraceWriterCurrentFile name it.
std::string TraceFilePath(const TraceFolder& folder, const char* name);
uint32_t TraceProcessId();

// Makes the missing folders of folder.path and opens the last one. It must
// be a folder of its own, not a link to one (nor a reparse point), and on
// POSIX one owned by this user; it is made private. False, with why in
// words, when it cannot be used.
bool TraceFolderOpen(TraceFolder& folder, std::string& why);
void TraceFolderClose(TraceFolder& folder);

// Creates name in the folder, new, for writing by this process only. A
// name that exists in any form is never opened: kExists.
TraceCreate TraceFileCreate(const TraceFolder& folder, const char* name, TraceHandle& file,
                            std::string& why);
// Writes all of data; false, with why, when the system took less.
bool TraceFileWrite(TraceHandle file, const uint8_t* data, size_t size, std::string& why);
void TraceFileClose(TraceHandle& file);

// The regular files of the folder whose names pass wanted, with their sizes;
// links, reparse points and folders are left out.
std::vector<TraceRingFile> TraceFolderList(const TraceFolder& folder,
                                           bool (*wanted)(const char* name));
bool TraceFileRemove(const TraceFolder& folder, const std::string& name);
