// The files the library opens: the configuration and script it reads, the
// event log it writes.
#pragma once

#include <cstdio>
#include <string>

namespace cellsim {

enum class ReadResult { Ok, NotFound, TooLarge, Error };

// Reads a whole regular file of at most kMaxFileSize bytes. NotFound only
// when the file does not exist; any other failure (permissions, a symbolic
// link loop, a directory, a FIFO or device, which is refused without waiting
// for a writer) is Error with errno's value in error.
ReadResult ReadWholeFile(const std::string& path, std::string& out, int& error);

// Reads a data file: a name with '/' as it stands, a bare name in the
// current directory first, then in dataDir (when not empty). Only a file that
// does not exist in the current directory falls back to dataDir. On success
// foundPath is the path that was read; on failure problem says what went
// wrong, in a sentence fragment.
bool ReadDataFile(const std::string& name, const std::string& dataDir, std::string& text,
                  std::string& foundPath, std::string& problem);

// Writes text as the whole file (created or emptied). On failure problem is
// the reason, a sentence fragment ending in '.'.
bool WriteWholeFile(const char* path, const std::string& text, std::string& problem);

// The folder of a file's path ("." for a bare name).
std::string FolderOf(const std::string& path);

// The first bytes of every event log: its load record.
inline constexpr char kEventLogHeader[] = "{\"t\":0,\"event\":\"load\"";

// Opens the event log for a new run. A relative path is taken from baseDir
// (the configuration file's folder). A symbolic link at the last component
// is refused, and so is anything but a regular file; an existing file is
// emptied only when it is empty already or begins with kEventLogHeader, so
// that a configuration cannot make the library destroy another file. On
// failure problem names the path and the reason.
bool OpenEventLog(const std::string& path, const std::string& baseDir, FILE*& out,
                  std::string& problem);

}  // namespace cellsim
