// Giving up privileges once everything that needs them is open: the ICMP sockets and the metrics port.
// Linux capabilities belong to threads: this clears those of the calling thread and of every thread it
// starts afterwards; threads already running keep theirs.
#pragma once

#include <string>

namespace tarvelin {

// Clears the calling thread's effective, permitted, inheritable and ambient capabilities and forbids
// gaining new ones through exec. False, with the reason, when the system refused.
bool DropCapabilities(std::string& problem);

}  // namespace tarvelin
