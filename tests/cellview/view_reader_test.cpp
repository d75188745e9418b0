// The shared-memory view from both ends: the read-only attachment (absent,
// malformed, replaced and orphaned objects, and that it never writes), the
// library's publisher (who owns the object) and the sequence protocol raced
// between the library's own writer and the reader.
#include "cellview/view_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cellsim/view_publisher.h"
#include "tests/cellview/view_fixture.h"

namespace {

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ViewReaderInit(reader_, view_.Name().c_str())); }
  void TearDown() override { ViewReaderDetach(reader_); }

  ViewState Poll(bool identity = false) { return ViewReaderPoll(reader_, out_, identity); }

  TestView view_{TestViewName("reader")};
  ViewReader reader_;
  CellSnapshot out_{};
};

TEST(ViewReaderInit, RefusesNamesThatAreNotObjectNames) {
  ViewReader r;
  EXPECT_FALSE(ViewReaderInit(r, nullptr));
  EXPECT_FALSE(ViewReaderInit(r, ""));
  EXPECT_FALSE(ViewReaderInit(r, "trovik"));  // must start with '/'
  EXPECT_FALSE(ViewReaderInit(r, "/"));
  std::string longName = "/" + std::string(300, 'x');
  EXPECT_FALSE(ViewReaderInit(r, longName.c_str()));
  EXPECT_TRUE(ViewReaderInit(r, CELLSIM_VIEW_DEFAULT_NAME));
  EXPECT_STREQ(r.name, CELLSIM_VIEW_DEFAULT_NAME);
}

TEST_F(ReaderTest, AbsentUntilTheObjectAppearsThenFreshOnlyWhenTheSequenceMoves) {
  EXPECT_EQ(Poll(), ViewState::kAbsent);
  ASSERT_TRUE(view_.Create());
  // Created and stamped, nothing published yet.
  EXPECT_EQ(Poll(), ViewState::kBusy);
  CellSnapshot s = SampleSnapshot();
  view_.Publish(s);
  ASSERT_EQ(Poll(), ViewState::kFresh);
  EXPECT_EQ(std::memcmp(&out_, &s, sizeof s), 0);
  out_.timeMs = -5;  // marks that an Unchanged poll leaves out alone
  EXPECT_EQ(Poll(), ViewState::kUnchanged);
  EXPECT_EQ(Poll(true), ViewState::kUnchanged);
  EXPECT_EQ(out_.timeMs, -5);
  s.timeMs += 100;
  view_.Publish(s);
  ASSERT_EQ(Poll(), ViewState::kFresh);
  EXPECT_EQ(out_.timeMs, s.timeMs);
}

TEST_F(ReaderTest, WriterMidUpdateGivesBusyAndKeepsTheLastCopy) {
  ASSERT_TRUE(view_.Create());
  CellSnapshot s = SampleSnapshot();
  view_.Publish(s);
  ASSERT_EQ(Poll(), ViewState::kFresh);
  // The writer has begun (odd) and scribbled half a snapshot.
  __atomic_fetch_add(&view_.Raw()->sequence, 1, __ATOMIC_ACQ_REL);
  view_.Raw()->snapshot.timeMs = 1;
  out_.timeMs = 42;
  EXPECT_EQ(Poll(), ViewState::kBusy);
  EXPECT_EQ(out_.timeMs, 42);
  __atomic_fetch_add(&view_.Raw()->sequence, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(Poll(), ViewState::kFresh);
  EXPECT_EQ(out_.timeMs, 1);
}

TEST_F(ReaderTest, MalformedObjectsAreInvalidAndLookedAtAgain) {
  struct Case {
    const char* what;
    size_t bytes;
    uint32_t magic;
    int32_t version;
    int32_t size;
  } cases[] = {
      {"too small", sizeof(CellViewShared) - 1, CELLSIM_VIEW_MAGIC, CELLSIM_SNAPSHOT_VERSION,
       sizeof(CellSnapshot)},
      {"wrong magic", sizeof(CellViewShared), 0x12345678u, CELLSIM_SNAPSHOT_VERSION,
       sizeof(CellSnapshot)},
      {"other version", sizeof(CellViewShared), CELLSIM_VIEW_MAGIC, CELLSIM_SNAPSHOT_VERSION + 1,
       sizeof(CellSnapshot)},
      {"other snapshot size", sizeof(CellViewShared), CELLSIM_VIEW_MAGIC, CELLSIM_SNAPSHOT_VERSION,
       sizeof(CellSnapshot) - 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = TestViewName("bad");
    ViewReader r;
    ASSERT_TRUE(ViewReaderInit(r, name.c_str()));
    {
      TestView bad(name, c.bytes);
      ASSERT_TRUE(bad.Create(c.magic));
      if (c.bytes >= sizeof(CellViewShared)) {
        CellSnapshot s = SampleSnapshot();
        s.version = c.version;
        s.size = c.size;
        bad.Publish(s);
      }
      CellSnapshot out{};
      out.timeMs = 7;
      EXPECT_EQ(ViewReaderPoll(r, out, false), ViewState::kInvalid);
      EXPECT_EQ(ViewReaderPoll(r, out, true), ViewState::kInvalid);
      EXPECT_EQ(out.timeMs, 7);
      EXPECT_EQ(r.view, nullptr);  // not kept attached to a bad object
    }
    // A good object under the same name is taken up on the next poll.
    TestView good(name);
    ASSERT_TRUE(good.Create());
    good.Publish(SampleSnapshot());
    CellSnapshot out{};
    EXPECT_EQ(ViewReaderPoll(r, out, false), ViewState::kFresh);
    EXPECT_EQ(out.partsPlanned, 200);
    ViewReaderDetach(r);
  }
}

TEST_F(ReaderTest, NoticesTheObjectRemovedAndANewOneUnderTheSameName) {
  ASSERT_TRUE(view_.Create());
  CellSnapshot s = SampleSnapshot();
  view_.Publish(s);
  ASSERT_EQ(Poll(), ViewState::kFresh);
  // The library closes: the name is gone, the old mapping still readable.
  view_.Remove();
  EXPECT_EQ(Poll(false), ViewState::kUnchanged);
  EXPECT_EQ(Poll(true), ViewState::kAbsent);
  EXPECT_EQ(reader_.view, nullptr);
  // A new library run publishes from sequence 0 again: still fresh.
  ASSERT_TRUE(view_.Create());
  s.timeMs = 5;
  view_.Publish(s);
  ASSERT_EQ(Poll(true), ViewState::kFresh);
  EXPECT_EQ(out_.timeMs, 5);
  // Replaced between two identity checks, with the same sequence number.
  view_.Remove();
  ASSERT_TRUE(view_.Create());
  s.timeMs = 9;
  view_.Publish(s);
  EXPECT_EQ(Poll(false), ViewState::kUnchanged);  // still on the old mapping
  ASSERT_EQ(Poll(true), ViewState::kFresh);
  EXPECT_EQ(out_.timeMs, 9);
}

TEST_F(ReaderTest, MapsReadOnly) {
  ASSERT_TRUE(view_.Create());
  view_.Publish(SampleSnapshot());
  ASSERT_EQ(Poll(), ViewState::kFresh);
  ASSERT_NE(reader_.view, nullptr);
  // Writing through the reader's mapping must fault: it is PROT_READ.
  EXPECT_EXIT(
      {
        const_cast<CellViewShared*>(reader_.view)->sequence = 99;
        std::exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
  EXPECT_EQ(view_.Raw()->sequence, 2u);
}

TEST_F(ReaderTest, AViewWhoseWriterHasEndedIsReportedAsEnded) {
  // A cell killed between two snapshots, and one killed in the middle of a
  // write (the sequence left odd): neither may pass for a live or busy one.
  for (bool midWrite : {false, true}) {
    SCOPED_TRACE(midWrite ? "killed mid-write" : "killed between snapshots");
    ASSERT_TRUE(view_.Create());
    CellSnapshot s = SampleSnapshot();
    ASSERT_EQ(s.writerPid, getpid());
    view_.Publish(s);
    ASSERT_EQ(Poll(), ViewState::kFresh) << "a live writer";
    s.writerPid = EndedProcessId();
    s.timeMs += 20;
    view_.Publish(s);
    if (midWrite) __atomic_fetch_add(&view_.Raw()->sequence, 1, __ATOMIC_RELAXED);
    out_.timeMs = -3;
    EXPECT_EQ(Poll(), ViewState::kEnded);
    EXPECT_EQ(Poll(true), ViewState::kEnded) << "the same object, still orphaned";
    EXPECT_EQ(out_.timeMs, -3);
    ViewReaderDetach(reader_);
  }
}

using cellsim::ViewPublisher;
using OpenResult = cellsim::ViewPublisher::OpenResult;

// The snapshot a reader gets from a name, or a state other than kFresh.
ViewState ReadFrom(const std::string& name, CellSnapshot& out) {
  ViewReader r;
  if (!ViewReaderInit(r, name.c_str())) return ViewState::kInvalid;
  ViewState state = ViewReaderPoll(r, out, false);
  ViewReaderDetach(r);
  return state;
}

TEST(ViewPublisher, OwnsItsObjectFromCreationToRemoval) {
  std::string problem;
  CellSnapshot s = SampleSnapshot();
  CellSnapshot out{};
  struct Left {
    const char* what;
    pid_t writer;     // of the object already under the name
    bool odd;         // its sequence left odd
    OpenResult open;  // what the publisher makes of it
  } cases[] = {
      {"left by a writer that has ended, mid-write", EndedProcessId(), true, OpenResult::kOpen},
      {"left by a writer that never published", 0, true, OpenResult::kOpen},
      {"owned by a cell that still runs", getppid(), false, OpenResult::kTaken},
  };
  for (const Left& c : cases) {
    SCOPED_TRACE(c.what);
    TestView left(TestViewName("owned"));
    ASSERT_TRUE(left.Create());
    CellSnapshot old = SampleSnapshot();
    old.writerPid = c.writer;
    old.timeMs = 1111;
    left.Publish(old);
    if (c.odd) __atomic_fetch_add(&left.Raw()->sequence, 1, __ATOMIC_RELAXED);

    ViewPublisher publisher;
    ASSERT_EQ(publisher.Open(left.Name(), problem), c.open) << problem;
    if (c.open == OpenResult::kTaken) {
      EXPECT_EQ(publisher.OwnerPid(), c.writer);
      EXPECT_FALSE(publisher.IsOpen());
      EXPECT_EQ(left.Raw()->sequence, 2u) << "the owner's view is left alone";
      EXPECT_EQ(left.Raw()->snapshot.timeMs, 1111);
      continue;
    }
    // A fresh object: sequence zero, nothing published yet, then ours.
    EXPECT_EQ(ReadFrom(left.Name(), out), ViewState::kBusy);
    s.timeMs = 2222;
    publisher.Publish(s);
    ASSERT_EQ(ReadFrom(left.Name(), out), ViewState::kFresh);
    EXPECT_EQ(out.timeMs, 2222);
    EXPECT_EQ(out.writerPid, getpid());
    publisher.Close();
    EXPECT_EQ(ReadFrom(left.Name(), out), ViewState::kAbsent) << "removed at the end";
  }
}

TEST(ViewPublisher, ASecondCellLeavesTheFirstOnesViewAndTheFirstRemovesOnlyItsOwn) {
  std::string problem;
  std::string name = TestViewName("second");
  CellSnapshot s = SampleSnapshot();
  CellSnapshot out{};
  ViewPublisher first, second;
  ASSERT_EQ(first.Open(name, problem), OpenResult::kOpen) << problem;
  s.timeMs = 10;
  first.Publish(s);
  EXPECT_EQ(second.Open(name, problem), OpenResult::kTaken);
  EXPECT_EQ(second.OwnerPid(), getpid());
  second.Publish(s);  // publishes nothing
  second.Close();     // removes nothing
  ASSERT_EQ(ReadFrom(name, out), ViewState::kFresh);
  EXPECT_EQ(out.timeMs, 10);

  // The name now refers to another object (the first one's was removed and
  // another cell created its own): closing the first must not remove it.
  shm_unlink(name.c_str());
  TestView other(name);
  ASSERT_TRUE(other.Create());
  s.timeMs = 30;
  other.Publish(s);
  first.Close();
  ASSERT_EQ(ReadFrom(name, out), ViewState::kFresh);
  EXPECT_EQ(out.timeMs, 30);
}

// The library lets its view go (unloaded, configuration cleared or
// replaced): a reader that watched the cell says it has ended, also once the
// name is gone, where one that never saw it only finds nothing; a new run
// under the name is taken up as it starts.
TEST(ViewPublisher, AReaderSeesTheCellEndWhenTheLibraryLetsItsViewGo) {
  std::string problem;
  std::string name = TestViewName("release");
  ViewReader watching;
  ASSERT_TRUE(ViewReaderInit(watching, name.c_str()));
  CellSnapshot s = SampleSnapshot();
  CellSnapshot out{};
  {
    ViewPublisher publisher;
    ASSERT_EQ(publisher.Open(name, problem), OpenResult::kOpen) << problem;
    publisher.Publish(s);
    ASSERT_EQ(ViewReaderPoll(watching, out, false), ViewState::kFresh);
    ASSERT_TRUE(watching.haveCalls);
    publisher.Close();
  }
  // Still mapping the object the library removed, then without it.
  EXPECT_EQ(ViewReaderPoll(watching, out, false), ViewState::kReleased);
  EXPECT_EQ(ViewReaderPoll(watching, out, true), ViewState::kReleased);
  EXPECT_EQ(watching.view, nullptr);
  EXPECT_EQ(ViewReaderPoll(watching, out, true), ViewState::kReleased) << "said again";
  EXPECT_EQ(ReadFrom(name, out), ViewState::kAbsent) << "a reader that never saw the cell";
  EXPECT_FALSE(ViewReadOnce(name.c_str(), out));
  // The next run under the name.
  ViewPublisher next;
  ASSERT_EQ(next.Open(name, problem), OpenResult::kOpen) << problem;
  s.timeMs = 77;
  next.Publish(s);
  ASSERT_EQ(ViewReaderPoll(watching, out, true), ViewState::kFresh);
  EXPECT_EQ(out.timeMs, 77);
  next.Close();
  EXPECT_EQ(ViewReaderPoll(watching, out, false), ViewState::kReleased);
  ViewReaderDetach(watching);
}

// A reader whose first look after the release also checks the name (the
// object already removed) still learns how the cell ended from its mapping.
TEST(ViewPublisher, AReleaseSeenOnlyAfterTheObjectWasRemovedIsStillTheCellsEnd) {
  std::string problem;
  std::string name = TestViewName("release-late");
  ViewReader watching;
  ASSERT_TRUE(ViewReaderInit(watching, name.c_str()));
  CellSnapshot out{};
  {
    ViewPublisher publisher;
    ASSERT_EQ(publisher.Open(name, problem), OpenResult::kOpen) << problem;
    publisher.Publish(SampleSnapshot());
    ASSERT_EQ(ViewReaderPoll(watching, out, true), ViewState::kFresh);
    publisher.Close();
  }
  EXPECT_EQ(ViewReaderPoll(watching, out, true), ViewState::kReleased);
  EXPECT_EQ(watching.view, nullptr);
  EXPECT_EQ(ViewReaderPoll(watching, out, true), ViewState::kReleased) << "said again";
}

// Every call the library publishes on is noted with its time, whether or not
// the snapshot changed, so that a reader can tell a cell left without calls
// from one called with nothing new; an object made without the calls
// (another writer) is read as before, with the time unknown.
TEST(ViewPublisher, NotesTheTimeOfEveryCallBesideTheSnapshot) {
  std::string problem;
  std::string name = TestViewName("calls");
  ViewPublisher publisher;
  ASSERT_EQ(publisher.Open(name, problem), OpenResult::kOpen) << problem;
  ViewReader reader;
  ASSERT_TRUE(ViewReaderInit(reader, name.c_str()));
  CellSnapshot s = SampleSnapshot();
  CellSnapshot out{};
  EXPECT_EQ(ViewReaderPoll(reader, out, false), ViewState::kBusy);
  EXPECT_EQ(reader.lastCallMs, 0) << "no call yet";
  int64_t before = cellsim_view::MonotonicMs();
  publisher.Publish(s);
  ASSERT_EQ(ViewReaderPoll(reader, out, false), ViewState::kFresh);
  int64_t first = reader.lastCallMs;
  EXPECT_GE(first, before);
  EXPECT_LE(first, cellsim_view::MonotonicMs());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  publisher.Publish(s);  // the same snapshot: a call that changed nothing
  EXPECT_EQ(ViewReaderPoll(reader, out, false), ViewState::kUnchanged);
  EXPECT_GE(reader.lastCallMs, first + 20);
  ViewReaderDetach(reader);

  TestView plain(TestViewName("plain"));
  ASSERT_TRUE(plain.Create());
  plain.Publish(s);
  ViewReader old;
  ASSERT_TRUE(ViewReaderInit(old, plain.Name().c_str()));
  EXPECT_EQ(ViewReaderPoll(old, out, false), ViewState::kFresh);
  EXPECT_FALSE(old.haveCalls);
  EXPECT_EQ(old.lastCallMs, 0);
  ViewReaderDetach(old);
}

// The library's own writer against the readers, in two ways: cellview's
// reader through a mapping of its own, as a live view reads; and the
// protocol's reader on the writer's own mapping, where ThreadSanitizer sees
// both sides' accesses to the same memory and checks their order.
TEST(ViewProtocol, TheReaderNeverGetsATornCopyOfTheLibrarysWriter) {
  for (bool ownMapping : {true, false}) {
    SCOPED_TRACE(ownMapping ? "cellview's reader" : "on the writer's mapping");
    std::string problem;
    std::string name = TestViewName("race");
    ViewPublisher publisher;
    ASSERT_EQ(publisher.Open(name, problem), OpenResult::kOpen) << problem;
    // Every snapshot the writer publishes has all buffer kinds equal to its
    // time, so a torn copy shows as a mismatch.
    CellSnapshot first = SampleSnapshot();
    first.timeMs = 0;
    for (int32_t& k : first.bufferKinds) k = 0;
    publisher.Publish(first);
    // The writer runs at most a few snapshots ahead of the reader's good
    // copies: the reader's tries overlap the writes, yet it always gets its
    // copies, however slow the machine (or the sanitizer) is.
    constexpr int kAhead = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> goodCopies{0};
    std::thread writer([&] {
      CellSnapshot w = first;
      for (int32_t n = 1; !stop.load(); ++n) {
        w.timeMs = n;
        for (int32_t& k : w.bufferKinds) k = n;
        publisher.Publish(w);
        while (!stop.load() && n / kAhead > goodCopies.load()) std::this_thread::yield();
      }
    });
    ViewReader reader;
    ASSERT_TRUE(ViewReaderInit(reader, name.c_str()));
    CellSnapshot out{};
    uint32_t last = 0, sequence = 0;
    int fresh = 0, torn = 0;
    // Only a reader that never gets a good copy hits this bound.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (fresh < 500 && std::chrono::steady_clock::now() < deadline) {
      if (ownMapping) {
        if (ViewReaderPoll(reader, out, false) != ViewState::kFresh) continue;
      } else {
        if (!cellsim_view::ViewTryRead(*publisher.Mapped(), out, sequence) || sequence == last)
          continue;
        last = sequence;
      }
      ++fresh;
      goodCopies.store(fresh);
      for (int32_t k : out.bufferKinds) torn += k != out.timeMs;
    }
    stop = true;
    writer.join();
    ViewReaderDetach(reader);
    EXPECT_EQ(fresh, 500);
    EXPECT_EQ(torn, 0);
  }
}

}  // namespace
