// Stores the window's current configuration in the settings file: every key, targets last with
// Item_Number after them. User-interface thread only.
#pragma once

#include <filesystem>
#include <system_error>

#include "settings/settings_subject.h"

namespace tarvelin {

// The folder that holds the file is created when missing. The file is replaced in one step: it ends up
// holding either all the new values or, when the save fails (false), exactly what it held before. Lines
// and keys of the file that the save does not write are kept, including Item_ keys of earlier saves
// beyond the current number of targets.
bool SaveSettings(const std::filesystem::path& file, const SettingsSubject& window);
// The same; when it returns false, error says why (the file's read or its replacement failed, with the
// system's reason, or a value could not be stored), so that the user can be told what to change.
bool SaveSettings(const std::filesystem::path& file, const SettingsSubject& window, std::error_code& error);

}  // namespace tarvelin
