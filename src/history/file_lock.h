// An advisory lock on a file beside the history, held while one running copy of the program records, so a
// second copy on the same folder learns the history is in use instead of writing into it. The system drops
// the lock when the process ends, however it ends. One file per platform: file_lock_linux.cpp,
// file_lock_windows.cpp. Not thread-safe; one owner.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tarvelin {

enum class FileLockResult { Acquired, HeldElsewhere, CannotCreate };

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing and takes the lock without waiting.
    FileLockResult Acquire(const std::filesystem::path& file);
    void Release();
    bool Held() const { return m_handle != kNoHandle; }

  private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t m_handle = kNoHandle;
};

}  // namespace tarvelin
