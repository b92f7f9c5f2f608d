#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "history/file_lock.h"
#include "history/private_file.h"

namespace tarvelin {

FileLock::~FileLock() {
    Release();
}

FileLockResult FileLock::Acquire(const std::filesystem::path& file) {
    Release();
    KeepPrivate(file, true);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return FileLockResult::CannotCreate;
    // flock belongs to the open file, not the process: a second open in this process is refused too, which
    // is what two histories on one folder must see.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? FileLockResult::HeldElsewhere : FileLockResult::CannotCreate;
    }
    m_handle = fd;
    return FileLockResult::Acquired;
}

void FileLock::Release() {
    if (m_handle == kNoHandle) return;
    ::close(static_cast<int>(m_handle));  // closing drops the lock
    m_handle = kNoHandle;
}

}  // namespace tarvelin
