/*
 * Gives up the calling thread's capabilities in a fixed order: first the ambient set, then an
 * empty capability set installed with cap_set_proc, and only after that is succeeded,
 * PR_SET_NO_NEW_PRIVS.
 */
#include "cli/privileges.h"

#include <cerrno>
#include <cstring>

#include <sys/capability.h>
#include <sys/prctl.h>

namespace tarvelin {

bool DropCapabilities(std::string& problem) {
    // Ambient capabilities (a service's AmbientCapabilities=) would otherwise survive the clear below.
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // cap_init returns a set with every flag clear, which is what gets installed.
    cap_t none = cap_init();
    if (!none) {
        problem = std::strerror(errno);
        return false;
    }
    const bool cleared = cap_set_proc(none) == 0;
    // errno is saved before cap_free, which may change it, so the reason reported is the one from
    // cap_set_proc.
    const int error = errno;
    cap_free(none);
    if (!cleared) {
        problem = std::strerror(error);
        return false;
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return true;
}

}  // namespace tarvelin
