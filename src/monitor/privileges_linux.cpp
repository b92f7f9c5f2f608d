#include <sys/capability.h>
#include <unistd.h>

#include "monitor/privileges.h"

namespace tarvelin {

bool DropPrivileges() {
    bool dropped = true;
    const uid_t user = getuid();
    if (geteuid() != user) dropped = setresuid(user, user, user) == 0;
    cap_t none = cap_init();  // an empty set
    if (!none) return false;
    dropped = cap_set_proc(none) == 0 && dropped;
    cap_free(none);
    return dropped;
}

}  // namespace tarvelin
