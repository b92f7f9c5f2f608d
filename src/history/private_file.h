// The history's files are the user's alone: which hosts a user watches is no one else's business. One
// file per platform: private_file_linux.cpp, private_file_windows.cpp. Stateless; safe on any thread.
#pragma once

#include <filesystem>

namespace tarvelin {

// Leaves file readable and writable by its owner only: creates it so (when create is true and it is
// missing), or narrows one that others may read, as an earlier version made them. False when the file
// could not be made or narrowed (the caller's own open then says why).
bool KeepPrivate(const std::filesystem::path& file, bool create);

}  // namespace tarvelin
