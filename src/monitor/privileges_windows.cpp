#include "monitor/privileges.h"

namespace tarvelin {

// The system's ICMP service needs no privilege, so the process holds none to give up.
bool DropPrivileges() {
    return true;
}

}  // namespace tarvelin
