#include <cstdlib>

#include <windows.h>

#include "settings/settings_file.h"

namespace tarvelin {

bool FolderWritable(const std::filesystem::path& folder) {
    // Windows reports folder rights only through its security descriptors; creating a file is the
    // question asked directly.
    const std::filesystem::path probe = folder / L"tarvelin-write-check.tmp";
    const HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

bool IsSystemProgramFolder(const std::filesystem::path&) {
    return false;
}

std::filesystem::path UserConfigFolder() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || *appData == L'\0') return {};
    return appData;
}

}  // namespace tarvelin
