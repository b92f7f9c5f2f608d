#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/file_access.h"

namespace tarvelin {
namespace {

// Unique within the process; the pid makes it unique between processes.
std::atomic<unsigned> g_tempCounter{0};

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

  private:
    int m_fd;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;  // a regular file takes nothing more only when the disk is full
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::error_code LastError() {
    return {errno, std::generic_category()};
}

// The name of a temporary that a save of target creates: "<target name>.tmp.<pid>.<counter>".
std::string TempPrefix(const std::filesystem::path& target) {
    return target.filename().string() + ".tmp.";
}

int CreateTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target;
        tempPath.replace_filename(TempPrefix(target) + std::to_string(::getpid()) + "." +
                                  std::to_string(g_tempCounter++));
        // 0666 lets the umask decide, as for any new file; an existing target's mode is copied later.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The pid in name when name is a temporary of a save of the file whose temporaries start with prefix.
std::optional<pid_t> TempOwner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    const std::string_view counter = name.substr(dot + 1);
    if (counter.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dot, pid);
    if (error != std::errc() || end != name.data() + dot || pid <= 0) return std::nullopt;
    return pid;
}

bool ProcessExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A save lasts moments; a temporary untouched this long is no running save's.
constexpr std::time_t kStaleTemporarySeconds = 3600;

bool OldEnough(const std::filesystem::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 && std::time(nullptr) - status.st_mtime >= kStaleTemporarySeconds;
}

// A save that was killed between creating its temporary and renaming it leaves the temporary behind; once
// its process is gone nobody will finish or remove it. Those of live processes (ours included) may still
// be in use. kill(pid, 0) answers for this PID namespace only: a save running in another one (a Flatpak, a
// container sharing $HOME) looks gone while it writes, so a temporary must be old as well. Removing them
// before writing also gives their space back on a nearly full disk.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
    const std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
    const std::string prefix = TempPrefix(target);
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        const std::optional<pid_t> owner = TempOwner(name, prefix);
        if (!owner || *owner == ::getpid() || ProcessExists(*owner) || !OldEnough(entry.path())) continue;
        std::error_code ignored;
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) ::unlink(entry.path().c_str());
    }
}

// A rename is durable only once the directory entry itself reaches the disk.
void SyncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, std::error_code& error) {
    error.clear();
    const std::filesystem::path target = ReplacementTarget(file);
    if (target.empty()) {
        error = make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // The rename would go through a read-only file; the user made it read-only to keep it as it is. The
    // mode bits are checked too because access() lets root write anything.
    constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    if (exists && !S_ISREG(existing.st_mode)) {
        error = make_error_code(S_ISDIR(existing.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return false;
    }
    if (exists && (existing.st_mode & kAnyWrite) == 0) {
        error = make_error_code(std::errc::permission_denied);
        return false;
    }
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        error = LastError();
        return false;
    }

    RemoveStaleTemporaries(target);
    std::filesystem::path tempPath;
    FileDescriptor temp(CreateTempBeside(target, tempPath));
    if (temp.Get() < 0) {
        error = LastError();
        return false;
    }
    bool ok = (!exists || ::fchmod(temp.Get(), existing.st_mode & 07777) == 0) && WriteAll(temp.Get(), bytes) &&
              ::fsync(temp.Get()) == 0;
    if (!ok) error = LastError();
    // A full disk may show only now, when the file system writes back what it had accepted.
    if (!temp.Close() && ok) {
        ok = false;
        error = LastError();
    }
    if (ok && ::rename(tempPath.c_str(), target.c_str()) != 0) {
        ok = false;
        error = LastError();
    }
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncDirectory(target.parent_path());
    return true;
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace tarvelin
