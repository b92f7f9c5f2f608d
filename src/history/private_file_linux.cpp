#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history/private_file.h"

namespace tarvelin {

bool KeepPrivate(const std::filesystem::path& file, bool create) {
    // A symbolic link is followed, as SQLite follows it to the database it names; O_NONBLOCK: a FIFO at
    // the name does not hold the open up.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return !create && errno == ENOENT;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
    if (ok && (status.st_mode & kOthers) != 0) ok = ::fchmod(fd, status.st_mode & ~kOthers & 07777) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tarvelin
