/*
 * On Windows, ReplaceFileContents refuses a read-only file or a directory. It writes the bytes to
 * "<target>.tmp.<pid>.<n>" beside the target, flushes and closes that file, and moves it over the
 * target. On any failure it deletes the temporary and leaves the target as it was. ExecutablePath
 * asks for the module name with a growing buffer.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include <windows.h>

#include "settings/file_access.h"

namespace tarvelin {
namespace {

std::atomic<unsigned> g_tempCounter{0};

bool WriteAll(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a DWORD length, so large buffers are written in chunks of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        // A write of zero bytes counts as a failure rather than looping forever.
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

HANDLE CreateTempBeside(const std::filesystem::path& target, std::filesystem::path& tempPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = target;
        tempPath += L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(g_tempCounter++);
        const HANDLE handle =
            CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name clash tries the next counter. Any other failure returns at once, and after
        // 100 clashes the handle is invalid.
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
    }
    return INVALID_HANDLE_VALUE;
}

std::error_code LastError() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, std::error_code& error) {
    error.clear();
    const std::filesystem::path target = ReplacementTarget(file);
    if (target.empty()) {
        error = make_error_code(std::errc::too_many_symbolic_link_levels);
        return false;
    }
    // When the attributes cannot be read, as for a file not yet created, the save goes on and
    // creates it.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = make_error_code((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? std::errc::is_a_directory
                                                                             : std::errc::permission_denied);
        return false;
    }
    std::filesystem::path tempPath;
    const HANDLE temp = CreateTempBeside(target, tempPath);
    if (temp == INVALID_HANDLE_VALUE) {
        error = LastError();
        return false;
    }
    bool ok = WriteAll(temp, bytes) && FlushFileBuffers(temp);
    if (!ok) error = LastError();
    // The handle is closed whatever happened. A close failure sets the error only when nothing
    // failed before, so the first cause is kept.
    if (!CloseHandle(temp) && ok) {
        ok = false;
        error = LastError();
    }
    // WRITE_THROUGH makes the call return only once the rename has reached the disk.
    if (ok && !MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = LastError();
    }
    if (!ok) {
        DeleteFileW(tempPath.c_str());
        return false;
    }
    return true;
}

std::filesystem::path ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Truncated: the name did not fit, try again with more room.
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tarvelin
