// Descriptions of the library's statuses: a fixed text for each code, and
// for the dynamic ones the text of their latest occurrence (which file,
// which line, which macro).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace cellsim {

// The fixed description of a code, or nullptr for a code the library does
// not have.
const char* FixedStatusText(int32_t code);

class StatusTexts {
 public:
  // Records the text of this occurrence and answers the code. When the text
  // cannot be stored (memory), the fixed description stands in.
  int32_t Dynamic(int32_t code, std::string_view text) noexcept;
  // The latest text of a dynamic code, else its fixed one, else "Unknown
  // status code N.". Valid until the next call.
  const char* Describe(int32_t code);
  void Forget(int32_t code) noexcept { dynamic_.erase(code); }

 private:
  std::map<int32_t, std::string> dynamic_;
  char unknown_[48] = {};
};

}  // namespace cellsim
