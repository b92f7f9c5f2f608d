// The targets of a settings file without a window: read as the restore reads them and written as the save
// writes them, so a program with no window (the headless prober, a script's helper) sees exactly the list
// the window would show. Stateless functions; safe on any thread (two writers of one file race as with
// any file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/profile_document.h"

namespace tarvelin {

struct StoredTarget {
    std::string title;
    std::string address;
    std::int32_t width = 66;  // the target's grid column in pixels (never negative as read)

    friend bool operator==(const StoredTarget&, const StoredTarget&) = default;
};

// Targets 1..Item_Number of the document, in order. The first absent or empty entry ends the list, so a
// wrong or enormous Item_Number costs nothing; an entry without an address gives an empty address.
std::vector<StoredTarget> StoredTargetsOf(const ProfileDocument& document);

// Sets Item_k and Item_Width_k for every target, then Item_Number, in the order a new file lists them.
// Entries beyond the new count stay as they are (Item_Number says where the list ends). False when a
// value could not be stored; line breaks and stray bytes in a title or address are replaced first.
bool PutStoredTargets(ProfileDocument& document, const std::vector<StoredTarget>& targets);

// A value as it can be stored: a line break becomes a blank and a byte that is not UTF-8 becomes U+FFFD,
// so a title cannot start new keys and the file stays UTF-8.
std::string StorableSettingText(std::string_view value);

enum class TargetsReadStatus {
    kRead,
    kMissing,     // nothing at the path
    kUnreadable,  // present but not a readable regular file, or too large to be a settings file
};

struct TargetsReadResult {
    TargetsReadStatus status = TargetsReadStatus::kMissing;
    std::vector<StoredTarget> targets;
};

TargetsReadResult ReadTargets(const std::filesystem::path& file);

// Replaces the targets of the file, keeping every other line of it; creates the file when missing. False,
// and the file unchanged, when it cannot be read whole or written.
bool WriteTargets(const std::filesystem::path& file, const std::vector<StoredTarget>& targets);

}  // namespace tarvelin
