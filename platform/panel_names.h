// Names and texts of the panel that the readers of its trace recognise: the
// labels that the configuration writes, the head of the switch time-out's
// box, and the names of a box's answers. The panel's window and switch
// reading take them from here; the trace tool, which links nothing of the
// panel, reads them from here too.
#pragma once

#include "platform/winapi.h"

// The control names of the window's labels that show the configuration's
// result: the Ei, the robot, the script.
inline constexpr char kEiInfoLabelName[] = "lbEiInfo";
inline constexpr char kRobotInfoLabelName[] = "lbRobotInfo";
inline constexpr char kScriptAssignedLabelName[] = "lbScriptAssigned";

// The control names of the window's two buttons, as their presses are
// recorded: the configuration's load and the sort cycle.
inline constexpr char kLoadConfigurationButtonName[] = "bnLoadConfiguration";
inline constexpr char kReadSwitchButtonName[] = "bnReadSwitch";

// The start of the box shown when a switch's mod is not refreshed in time;
// the switch's number follows.
inline constexpr char kSwitchTimeoutText[] = "Unknown error reading switch";

struct BoxAnswerName {
  int answer;
  const char* name;
};

// What is recorded as the answer of a box that a request to end the panel
// (a signal, another program's close request, a log-off) closed while it
// was open: the operator gave none, and the panel acted on none.
inline constexpr int kBoxClosedByEndRequest = -1;

// The answers a box of the panel can give (0: it could not be shown), and
// the box closed by a request to end the panel.
inline constexpr BoxAnswerName kBoxAnswerNames[] = {
    {IDOK, "OK"},
    {IDCANCEL, "Cancel"},
    {IDRETRY, "Retry"},
    {IDYES, "Yes"},
    {IDNO, "No"},
    // No answer: the box was closed under the operator.
    {kBoxClosedByEndRequest, "none: closed by the request to end the panel"},
};
