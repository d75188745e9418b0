// The Windows build publishes no shared-memory view: the live view is a
// Linux tool. A configuration that asks for one loads and runs as one that
// does not; nothing is created, mapped or removed.
#include "cellsim/view_publisher.h"

namespace cellsim {

ViewPublisher::OpenResult ViewPublisher::Open(const std::string&, std::string&) {
  Close();
  ownerPid_ = 0;
  return OpenResult::kUnavailable;
}

void ViewPublisher::Close() {
  view_ = nullptr;
  name_.clear();
}

void ViewPublisher::Publish(const CellSnapshot&) {}

}  // namespace cellsim
