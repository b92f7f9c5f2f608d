// Giving up every right the process was started with, once its ICMP sockets (and, for the prober, its
// listening socket) are open, as mtr's packet tool does: a program given CAP_NET_RAW (setcap
// cap_net_raw+ep, or a service's AmbientCapabilities=) needs it only to open its raw sockets, not while it
// draws windows, reads files or answers clients. Both programs give up their rights through this.
// Call on the main thread before any other thread starts: capabilities belong to each thread, and a thread
// takes its creator's when it starts.
#pragma once

#include <system_error>

namespace tarvelin {

// Returns a set-user-ID or set-group-ID process to its real user and group (real, effective and saved
// ids), clears every capability of the calling thread (effective, permitted, inheritable and ambient) and
// forbids gaining any through exec (no_new_privs). The supplementary groups stay: exec never changes them,
// so they are the caller's own. True when nothing is left to give up; false with the system's reason when
// a step failed, and the process may then still hold some of what it had: do not go on. Nothing to do on
// Windows.
bool DropPrivileges(std::error_code& error);

// True when the process runs with a user or group other than the real one (a set-user-ID or set-group-ID
// program, before DropPrivileges). Never on Windows.
bool RunsSetId();

}  // namespace tarvelin
