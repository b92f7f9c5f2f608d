/*
 * Holds the history lock on Windows by keeping the file open with no sharing, so the open handle
 * itself is the lock; Acquire drops any earlier handle first, and Release closes it.
 */
#include <windows.h>

#include "history/file_lock.h"

namespace tarvelin {

FileLock::~FileLock() {
    Release();
}

FileLockResult FileLock::Acquire(const std::filesystem::path& file) {
    Release();
    // No sharing: a second opener gets a sharing violation until this handle closes.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A sharing violation means another handle, from any process, already has the file open,
        // so it reports HeldElsewhere; every other failure is CannotCreate.
        return GetLastError() == ERROR_SHARING_VIOLATION ? FileLockResult::HeldElsewhere : FileLockResult::CannotCreate;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return FileLockResult::Acquired;
}

void FileLock::Release() {
    if (m_handle == kNoHandle) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNoHandle;
}

}  // namespace tarvelin
