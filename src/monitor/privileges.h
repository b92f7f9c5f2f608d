// Giving up privileges once the ICMP sockets are open, as mtr does: a program given CAP_NET_RAW (setcap
// cap_net_raw+ep) needs it only to open its raw sockets, not while it draws windows and parses files.
// Call on the main thread before any other thread starts: capabilities belong to each thread, and a thread
// takes its creator's when it starts.
#pragma once

namespace tarvelin {

// Clears every capability of the calling thread (effective, permitted and inheritable) and returns a
// set-user-ID program to the real user. True when nothing is left to give up. Nothing to do on Windows.
bool DropPrivileges();

}  // namespace tarvelin
