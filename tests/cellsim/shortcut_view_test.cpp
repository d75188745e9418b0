// The view rewritten word by word holds the snapshot published last: the
// shortcut of the shared-memory view, which only the Linux build has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cellsim/view_protocol.h"
#include "cellsim/view_publisher.h"

using namespace cellsim;

TEST(Shortcuts, TheViewRewrittenWhereItChangedHoldsTheLastSnapshot) {
  const std::string name = "/cellsim-shortcut-" + std::to_string(getpid());
  ViewPublisher publisher;
  std::string problem;
  ASSERT_EQ(publisher.Open(name, problem), ViewPublisher::OpenResult::kOpen) << problem;
  const CellViewShared& view = *publisher.Mapped();
  auto read = [&](CellSnapshot& out) {
    uint32_t sequence = 0;
    EXPECT_TRUE(cellsim_view::ViewTryRead(view, out, sequence));
    return sequence;
  };

  CellSnapshot a;
  std::memset(&a, 0, sizeof a);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&a);
  for (size_t i = 0; i < sizeof a; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  a.writerPid = static_cast<int32_t>(getpid());
  // The same words changed at both ends and in the middle, one at a time
  // and together.
  std::vector<CellSnapshot> changed;
  for (std::function<void(CellSnapshot&)> f : std::vector<std::function<void(CellSnapshot&)>>{
           [](CellSnapshot& s) { s.version ^= 1; }, [](CellSnapshot& s) { s.timeMs += 5; },
           [](CellSnapshot& s) { s.pallets[1].kinds[3] = 9; },
           [](CellSnapshot& s) { s.reserved ^= 0x55; },
           [](CellSnapshot& s) {
             s.version ^= 2;
             s.servos[2].position = -7;
             s.reserved ^= 1;
           }}) {
    CellSnapshot s = a;
    f(s);
    changed.push_back(s);
  }

  CellSnapshot seen;
  publisher.Publish(a);
  uint32_t sequence = read(seen);
  EXPECT_EQ(std::memcmp(&seen, &a, sizeof a), 0);
  publisher.Publish(a);
  EXPECT_EQ(read(seen), sequence) << "nothing new: the view stays as it is";
  for (size_t i = 0; i < changed.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(i));
    publisher.Publish(changed[i]);
    EXPECT_EQ(read(seen), sequence + 2) << "one write for the change";
    EXPECT_EQ(std::memcmp(&seen, &changed[i], sizeof seen), 0);
    publisher.Publish(a);
    sequence = read(seen);
    EXPECT_EQ(std::memcmp(&seen, &a, sizeof seen), 0) << "and back";
  }

  // A view opened again starts empty: its first snapshot is written whole.
  ASSERT_EQ(publisher.Open(name, problem), ViewPublisher::OpenResult::kOpen) << problem;
  const CellViewShared& again = *publisher.Mapped();
  publisher.Publish(changed[2]);
  uint32_t s2 = 0;
  ASSERT_TRUE(cellsim_view::ViewTryRead(again, seen, s2));
  EXPECT_EQ(std::memcmp(&seen, &changed[2], sizeof seen), 0);
  publisher.Close();
}
