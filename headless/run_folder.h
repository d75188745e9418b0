// The current directory of a run: the simulated cell opens its
// configuration, script and event log by bare name in the current directory
// first, so a run works inside its own folder.
#pragma once

#include <string>

class EnteredFolder {
 public:
  // Makes dir the current directory; Entered() tells whether it could.
  explicit EnteredFolder(const std::string& dir);
  // Back to the directory that was current (its name on standard error when
  // that fails).
  ~EnteredFolder();
  EnteredFolder(const EnteredFolder&) = delete;
  EnteredFolder& operator=(const EnteredFolder&) = delete;

  bool Entered() const { return error_.empty(); }
  // Why dir could not be entered: the system's words.
  const std::string& Error() const { return error_; }

 private:
  std::string old_;
  std::string error_;
};

// The current directory; empty when it cannot be named.
std::string CurrentFolder();
