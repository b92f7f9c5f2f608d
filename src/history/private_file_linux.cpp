#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history/private_file.h"

namespace tarvelin {

bool KeepPrivate(const std::filesystem::path& file, bool create) {
    // O_NOFOLLOW: a link planted at the name is not followed to narrow or create someone else's file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return !create && errno == ENOENT;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
    if (ok && (status.st_mode & kOthers) != 0) ok = ::fchmod(fd, status.st_mode & ~kOthers & 07777) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tarvelin
