// The folder a replay records its own run into: <temp>/trovik-replay-<pid>,
// removed when the replay ends, also when it is ended by SIGTERM, SIGINT or
// SIGHUP (the handler removes it and the signal then ends the process as
// it would have). A replay killed outright (SIGKILL, a power cut; on
// Windows any end but its own) leaves its folder: the next replay removes
// every such folder whose process is gone.
#pragma once

#include <string>

// Removes the folders of replays whose process is gone, then makes this
// process's folder (empty) and installs the signal handlers. Its path;
// empty with error when it cannot be made.
std::string ReplayFolderMake(std::string& error);

// Removes the folder made, with its files, and the signal handlers.
void ReplayFolderRemove();
