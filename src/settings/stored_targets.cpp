/*
 * Converts between a list of targets and the Item_ keys of a ProfileDocument. ReadTargets reads
 * the file whole, parses it, and passes it to StoredTargetsOf. WriteTargets loads the document,
 * lets PutStoredTargets change only the Item_ keys, and stores it again. Every value goes through
 * StorableSettingText before it is set.
 */
#include "settings/stored_targets.h"

#include <algorithm>
#include <optional>

#include "settings/conversions.h"
#include "settings/file_access.h"
#include "settings/legacy_text.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {
namespace {

// A key that is present is used as stored, even if empty; only a missing key falls back to the
// default.
std::string TextOf(const ProfileDocument& document, std::string_view key, std::string_view defaultValue) {
    if (auto value = document.Find(kSettingsSection, key)) return std::move(*value);
    return EffectiveDefault(defaultValue);
}

}  // namespace

std::vector<StoredTarget> StoredTargetsOf(const ProfileDocument& document) {
    std::vector<StoredTarget> targets;
    // A count of zero or below gives no targets.
    const std::int32_t count = TextToInteger(TextOf(document, kKeyItemNumber, kDefaultItemNumber));
    for (std::int32_t k = 1; k <= count; ++k) {
        std::vector<std::string> parts = SplitTargetEntry(TextOf(document, ItemKey(k), {}));
        // The first entry that splits into no parts ends the list, and keys after it are not read
        // even when Item_Number counts them.
        if (parts.empty()) break;
        const std::int32_t width = TextToInteger(TextOf(document, ItemWidthKey(k), kDefaultItemWidth));
        // A target saved without an address comes back with an empty one rather than being lost.
        targets.push_back({std::move(parts[0]), parts.size() > 1 ? std::move(parts[1]) : std::string(),
                           std::max(width, std::int32_t{0})});
    }
    return targets;
}

// Example: "A\r\nB" becomes "A  B", one blank per break byte. A trailing "\xE2\x82" becomes two
// U+FFFD, one for each byte that starts no complete sequence.
std::string StorableSettingText(std::string_view value) {
    std::string cleaned;
    cleaned.reserve(value.size());
    for (std::size_t pos = 0; pos < value.size();) {
        if (value[pos] == '\r' || value[pos] == '\n') {
            cleaned += ' ';
            ++pos;
            continue;
        }
        // The shortest valid UTF-8 sequence starting here is its character; a byte that starts none is stray.
        std::size_t length = 0;
        // Tries lengths 1 to 4 and stops at the first valid one. Near the end of value the
        // candidates are cut short, so a truncated sequence is replaced byte by byte.
        for (std::size_t n = 1; n <= 4 && pos + n <= value.size() && length == 0; ++n) {
            if (IsValidUtf8(value.substr(pos, n))) length = n;
        }
        if (length == 0) {
            cleaned += "\xEF\xBF\xBD";  // U+FFFD
            ++pos;
        } else {
            cleaned.append(value.substr(pos, length));
            pos += length;
        }
    }
    return cleaned;
}

bool PutStoredTargets(ProfileDocument& document, const std::vector<StoredTarget>& targets) {
    bool ok = true;
    const auto put = [&](std::string_view key, std::string_view value) {
        // Set is evaluated before ok, so later keys are still written after one fails.
        ok = document.Set(kSettingsSection, key, StorableSettingText(value)) && ok;
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        put(ItemKey(k), JoinTargetEntry(targets[i].title, targets[i].address));
        // A column narrowed to nothing comes back at the usual width.
        put(ItemWidthKey(k), targets[i].width == 0 ? std::string(kDefaultItemWidth) : IntegerToText(targets[i].width));
    }
    put(kKeyItemNumber, IntegerToText(static_cast<std::int32_t>(targets.size())));
    return ok;
}

TargetsReadResult ReadTargets(const std::filesystem::path& file) {
    const FileReadResult read = ReadWholeFile(file, kMaxProfileFileBytes);
    TargetsReadResult result;
    switch (read.status) {
        case FileReadStatus::kRead:
            result.status = TargetsReadStatus::kRead;
            result.targets = StoredTargetsOf(ProfileDocument::FromBytes(read.bytes));
            break;
        case FileReadStatus::kMissing:
            result.status = TargetsReadStatus::kMissing;
            break;
        case FileReadStatus::kFailed:
            result.status = TargetsReadStatus::kUnreadable;
            break;
    }
    return result;
}

bool WriteTargets(const std::filesystem::path& file, const std::vector<StoredTarget>& targets) {
    // Unreadable means its other lines could not be kept; leave it alone rather than lose them.
    std::optional<ProfileDocument> document = LoadProfile(file);
    // When the targets cannot be put, nothing is stored and the file stays as it was.
    if (!document || !PutStoredTargets(*document, targets)) return false;
    return StoreProfile(file, *document);
}

}  // namespace tarvelin
