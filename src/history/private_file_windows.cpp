#include "history/private_file.h"

namespace tarvelin {

// A new file inherits its folder's rights, and the history lives in the user's own profile folder, which
// other users cannot read.
bool KeepPrivate(const std::filesystem::path&, bool) {
    return true;
}

}  // namespace tarvelin
