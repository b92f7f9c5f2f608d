#include "monitor/privileges.h"

namespace tarvelin {

// The system's ICMP service needs no privilege, so the process holds none to give up.
bool DropPrivileges(std::error_code& error) {
    error.clear();
    return true;
}

bool RunsSetId() {
    return false;
}

}  // namespace tarvelin
