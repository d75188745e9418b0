// The examples of a Markdown doc that show a command and what it printed,
// in the form the docs write them: an indented block ("    ") whose line
// "$ COMMAND" is followed by the command's output, up to the next "$ "
// line or the end of the block. A test runs the command and compares.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

struct DocExample {
  size_t line = 0;                  // the "$ " line's number in the doc, from 1
  std::string command;              // after "$ "
  std::vector<std::string> output;  // the lines shown after it, unindented
};

inline std::vector<DocExample> DocExamples(const std::string& doc) {
  const std::string indent = "    ";
  std::vector<DocExample> examples;
  std::istringstream lines(doc);
  bool inExample = false;
  size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind(indent + "$ ", 0) == 0) {
      examples.push_back({number, line.substr(indent.size() + 2), {}});
      inExample = true;
    } else if (inExample && line.rfind(indent, 0) == 0) {
      examples.back().output.push_back(line.substr(indent.size()));
    } else {
      inExample = false;
    }
  }
  return examples;
}

// A command's words split at blanks (the docs' commands quote nothing).
inline std::vector<std::string> DocCommandWords(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}
