#include <cerrno>

#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "monitor/privileges.h"

namespace tarvelin {

namespace {

bool Failed(std::error_code& error, int code) {
    error = std::error_code(code, std::generic_category());
    return false;
}

bool OnlyRealIds() {
    uid_t realUser = 0, user = 0, savedUser = 0;
    gid_t realGroup = 0, group = 0, savedGroup = 0;
    if (getresuid(&realUser, &user, &savedUser) != 0 || getresgid(&realGroup, &group, &savedGroup) != 0) return false;
    return user == realUser && savedUser == realUser && group == realGroup && savedGroup == realGroup;
}

// The group first: once the user is given up, so is the right to change the group. setres[ug]id sets every
// thread's ids (glibc passes the call on), and the saved ids with them, so nothing can switch back later.
bool ReturnToRealIds(std::error_code& error) {
    if (OnlyRealIds()) return true;  // spares a service's system-call filter two calls it need not allow
    const gid_t group = getgid();
    if (setresgid(group, group, group) != 0) return Failed(error, errno);
    const uid_t user = getuid();
    if (setresuid(user, user, user) != 0) return Failed(error, errno);
    // Checked rather than trusted: a sandbox may answer a call it did not carry out.
    return OnlyRealIds() || Failed(error, EPERM);
}

bool ClearCapabilities(std::error_code& error) {
    // Ambient capabilities (a service's AmbientCapabilities=) would otherwise survive the clear below. A
    // kernel older than 4.3 has none and does not know the call.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return Failed(error, errno);
    }
    cap_t none = cap_init();  // an empty set
    if (!none) return Failed(error, errno);
    const bool cleared = cap_set_proc(none) == 0;
    const int reason = errno;
    cap_free(none);
    return cleared || Failed(error, reason);
}

}  // namespace

bool DropPrivileges(std::error_code& error) {
    error.clear();
    if (!ReturnToRealIds(error) || !ClearCapabilities(error)) return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Failed(error, errno);
    return true;
}

bool RunsSetId() {
    return !OnlyRealIds();
}

}  // namespace tarvelin
