// The files the library opens: the configuration and script it reads, the
// event log it writes. The rules are the same on every platform; the system
// calls behind them are in data_file_posix.cpp and data_file_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace cellsim {

enum class ReadResult { Ok, NotFound, TooLarge, NotRegular, Error };

// Reads a whole regular file of at most kMaxFileSize bytes. NotFound only
// when the file does not exist; NotRegular for a FIFO, device or pipe, which
// is refused without waiting for a writer; any other failure (permissions, a
// symbolic link loop, a directory, a file another program holds) is Error.
// For NotFound and Error, reason is the system's description.
ReadResult ReadWholeFile(const std::string& path, std::string& out, std::string& reason);

// Reads a data file: a name with a folder in it ('/'; on Windows also '\'
// or a drive) as it stands, a bare name in the current directory first, then
// in dataDir (when not empty). Only a file that does not exist in the current
// directory falls back to dataDir. On success foundPath is the path that was
// read; on failure problem says what went wrong, in a sentence fragment.
bool ReadDataFile(const std::string& name, const std::string& dataDir, std::string& text,
                  std::string& foundPath, std::string& problem);

// Writes text as the whole file (created or emptied). On failure problem is
// the reason, a sentence fragment ending in '.'.
bool WriteWholeFile(const char* path, const std::string& text, std::string& problem);

// The platform's path rules. NameHasFolder: the name is a path, not a bare
// name to search for. IsAbsolutePath: not taken relative to another folder.
// JoinPath: name inside folder, with the platform's separator.
bool NameHasFolder(const std::string& name);
bool IsAbsolutePath(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);

// The absolute path of a file that exists: relative paths taken from the
// current directory, "." and ".." (and on Linux symbolic links) resolved,
// so that it says which file was read. The path as it stands when the
// system cannot tell.
std::string AbsolutePath(const std::string& path);

// The folder of a file's path ("." for a bare name).
std::string FolderOf(const std::string& path);

// The folder of the loaded module (the library, or a program) that holds
// address; empty when it cannot be told.
std::string ModuleFolder(const void* address);

// The first bytes of every event log: its load record.
inline constexpr char kEventLogHeader[] = "{\"t\":0,\"event\":\"load\"";

// How many earlier runs' logs a new run keeps beside its own: PATH.1 is the
// run before, PATH.5 the oldest kept; the one before that is dropped.
inline constexpr int kKeptEventLogs = 5;

// Opens the event log for a new run. A relative path is taken from baseDir
// (the configuration file's folder). A symbolic link (on Windows any reparse
// point) at the last component is refused, and so is anything but a regular
// file; an existing file is used only when it is empty or begins with
// kEventLogHeader, so that a configuration cannot make the library destroy
// another file. An earlier run's log (not empty) is kept: renamed PATH.1,
// the logs kept before it moved one number up as far as the first free
// number, PATH.kKeptEventLogs dropped when every number is taken; a number
// that holds anything but an event log stops the load and is left as it
// is. On failure problem names the path and the reason; on success opened,
// when given, gets the path as opened.
bool OpenEventLogFile(const std::string& path, const std::string& baseDir, FILE*& out,
                      std::string& problem, std::string* opened = nullptr);

// The name an earlier run's log is kept under: path.number.
std::string KeptEventLogName(const std::string& path, int number);

// The platform's half of OpenEventLogFile: opens full, refuses what it must,
// empties it and hands it over as a stream for binary writes. On failure
// reason says why, without the path.
bool OpenLogForNewRun(const std::string& full, FILE*& out, std::string& reason);

// What a path holds, its last component never followed: nothing, an empty
// regular file, an event log (a regular file that begins with
// kEventLogHeader), or something else (reason says what).
enum class LogSlot { Missing, Empty, Log, Other };
LogSlot ProbeLogSlot(const std::string& path, std::string& reason);

// Renames the file from as to, which must not exist; removes a file. On
// failure reason is the system's.
bool RenameLogFile(const std::string& from, const std::string& to, std::string& reason);
bool RemoveLogFile(const std::string& path, std::string& reason);

// The reason OpenLogForNewRun gives for an existing file that is not a log.
inline constexpr char kNotAnEventLog[] = "the file is not an event log, and is left as it is";

}  // namespace cellsim
