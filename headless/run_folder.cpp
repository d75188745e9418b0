/*
 * Makes a folder the current directory for an object's lifetime and remembers the old one. When
 * chdir fails, the old name is cleared, so the destructor changes nothing.
 */
#include "headless/run_folder.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

EnteredFolder::EnteredFolder(const std::string& dir) : old_(CurrentFolder()) {
  if (chdir(dir.c_str()) != 0) {
    error_ = std::strerror(errno);
    old_.clear();
  }
}

EnteredFolder::~EnteredFolder() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) std::perror(old_.c_str());
}
