// The panel's entry with the recorder on, headless against the recording
// fake library: the calls go through the thunks with their parameters and
// out values, and Ctrl+C writes the end record with the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "app/main_form.h"
#include "platform/shutdown.h"
#include "platform/testing/test_desktop.h"
#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "robotlib/robot_api.h"
#include "tests/recorder/trace_test_util.h"
#include "tests/support/fake_robot_library.h"
#include "trace/summary.h"

namespace {

TEST(RecorderEntry, CallsGoThroughTheThunksAndCtrlCEndsTheTrace) {
  TempFolder folder;
  RobotApi = {};
  TestDesktop desktop;
  FakeRobotLibrary fake;
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  SetShutdownHook(nullptr);
  bool thunked = false;
  desktop.onRun = [&](TForm&) {
    thunked = RobotApi.klvConfigFileLoad != RecordedRobotApi.klvConfigFileLoad &&
              RecordedRobotApi.klvConfigFileLoad != nullptr;
    MainForm->bnLoadConfiguration->Click();
    NoteShutdownSignal(SIGINT);
  };
  int exitCode = -1;
  try {
    TrovikMain();
  } catch (const ProcessEnded& ended) {
    exitCode = ended.exitCode;
  }
  EXPECT_EQ(exitCode, 130);
  EXPECT_TRUE(thunked);
  EXPECT_FALSE(TraceWriterActive());
  RobotApi = {};

  CollectSink got;
  std::string errors;
  ASSERT_EQ(TraceReadFiles(folder.Files(), got, errors), 0) << errors;
  EXPECT_TRUE(got.gaps.empty());
  bool library = false;
  bool configLoad = false;
  bool portInfo = false;
  bool eiLabel = false;
  // The click is recorded as its handler starts: the press comes right
  // before the handler's first call, and there is one.
  int presses = 0;
  bool pressBeforeLoad = false;
  for (size_t i = 0; i < got.events.size(); ++i) {
    const TraceEvent& e = got.events[i];
    if (e.kind == kTracePress) {
      ++presses;
      EXPECT_EQ(e.AsPress().control, "bnLoadConfiguration");
      pressBeforeLoad = i + 1 < got.events.size() && got.events[i + 1].kind == kTraceCall &&
                        got.events[i + 1].AsCall().entry == kIndex_klvConfigFileLoad;
    }
    if (e.kind == kTraceLibrary) {
      library = e.AsLibrary().file == "VarnelDLL.dll" && e.AsLibrary().status == 0;
    }
    if (e.kind == kTraceCall && TraceCallName(e.AsCall().entry) == "klvConfigFileLoad") {
      configLoad =
          e.AsCall().status == 0 && e.fields.size() == 3 && e.fields[2].text == "config_6an.klc";
    }
    // Out numbers as the library left them.
    if (e.kind == kTraceCall && e.AsCall().entry == kIndex_klvLptEiPortInfoGet) {
      portInfo = e.fields.size() == 5 && e.fields[3].tag == kTagOutInt && e.fields[3].number == 1 &&
                 e.fields[4].tag == kTagOutInt && e.fields[4].number == 7;
    }
    if (e.kind == kTraceCaption && e.AsCaption().control == "lbEiInfo") {
      eiLabel = e.AsCaption().text == "Ei enabled. LPT1 - IRQ7";
    }
  }
  EXPECT_TRUE(library);
  EXPECT_TRUE(configLoad);
  EXPECT_TRUE(portInfo);
  EXPECT_TRUE(eiLabel);
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(pressBeforeLoad);
  ASSERT_FALSE(got.events.empty());
  EXPECT_EQ(got.events.back().kind, kTraceEnd);
  EXPECT_EQ(got.events.back().AsEnd().exitCode, 130);
  EXPECT_EQ(got.events.back().AsEnd().signal, SIGINT);

  SummarySink summary;
  TraceReadFiles(folder.Files(), summary, errors);
  summary.Finish();
  EXPECT_NE(summary.out.find("end: exit code 130, signal 2"), std::string::npos) << summary.out;
  const size_t pressed = summary.out.find("  Load configuration pressed\n");
  EXPECT_NE(pressed, std::string::npos) << summary.out;
  EXPECT_LT(pressed, summary.out.find("configuration config_6an.klc: loaded")) << summary.out;
}

// The operator's box cannot say why the library did not load; the trace
// keeps the system's code and text, and the summary says them in words.
TEST(RecorderEntry, ALibraryThatDoesNotLoadLeavesTheSystemsReason) {
  TempFolder folder;
  RobotApi = {};
  ASSERT_TRUE(RecorderOpen(folder.path, 1 << 20));
  EXPECT_EQ(BindRobotLibraryFrom("trovik-no-such-library.dll"), LIB_NOT_FOUND);
  RecorderEnd(1, 0);
  RobotApi = {};

  CollectSink got;
  std::string errors;
  ASSERT_EQ(TraceReadFiles(folder.Files(), got, errors), 0) << errors;
  const TraceEvent* failure = nullptr;
  for (const TraceEvent& e : got.events) {
    EXPECT_NE(e.kind, kTraceLibrary) << "a library record for a library that was not bound";
    if (e.kind == kTraceLoadFailure) failure = &e;
  }
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->AsLoadFailure().file, "trovik-no-such-library.dll");
  EXPECT_EQ(failure->AsLoadFailure().code, ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(failure->AsLoadFailure().reason.empty());

  SummarySink summary;
  TraceReadFiles(folder.Files(), summary, errors);
  summary.Finish();
  const std::string line = "library trovik-no-such-library.dll not loaded: system error 126 (" +
                           failure->AsLoadFailure().reason + ")";
  EXPECT_NE(summary.out.find(line), std::string::npos) << summary.out;
}

}  // namespace
