#include <cstdlib>

#include <unistd.h>

#include "settings/settings_file.h"

namespace tarvelin {

bool FolderWritable(const std::filesystem::path& folder) {
    // access() asks with the real user's rights and sees a read-only mount, which a look at the mode
    // bits would miss.
    return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool IsSystemProgramFolder(const std::filesystem::path& folder) {
    // Root may write anywhere; a program the system installed must still not scatter files among the
    // system's programs, so these folders count as unwritable for everyone.
    const std::filesystem::path normal = folder.lexically_normal();
    if (normal == "/bin" || normal == "/sbin") return true;
    auto part = normal.begin();
    return part != normal.end() && *part == "/" && ++part != normal.end() && *part == "usr";
}

std::filesystem::path UserConfigFolder() {
    return XdgConfigHome(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace tarvelin
