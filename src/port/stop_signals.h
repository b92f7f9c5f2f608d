// Asking a program to stop from outside: Ctrl+C in its terminal (SIGINT), the terminal closing (SIGHUP) and
// the system or session ending it (SIGTERM) all become a byte on a pipe, which the program's own loop reads
// and then ends as it would when asked from inside, its files closed and its data written. POSIX only.
#pragma once

#include <optional>

#include "port/status.h"

namespace tarvelin {

// Installs the handlers once per process and returns the pipe's read end: close-on-exec, non-blocking,
// readable once per signal that came. A later call returns the same end. On failure the signals keep their
// default action, and status says why.
std::optional<int> InstallStopSignals(Status& status);

// For the last steps of an ending, when nobody reads the pipe any more: from now on Ctrl+C (SIGINT) ends the
// process at once, with its default action, so a user who presses it again is not kept waiting. The terminal
// closing and the session's end (SIGHUP, SIGTERM) still only ask, so the ending they interrupt completes.
void InterruptEndsAtOnce();

}  // namespace tarvelin
