/*
 * Connects ProfileDocument to the disk. LoadProfile reads the whole file within
 * kMaxProfileFileBytes and turns a missing file into an empty document; StoreProfile replaces the
 * file with ToBytes. The string functions load the file afresh on each call, then do one lookup or
 * one Set and at most one store.
 */
#include "settings/profile_file.h"

#include <utility>

#include "settings/file_access.h"

namespace tarvelin {

std::optional<ProfileDocument> LoadProfile(const std::filesystem::path& file) {
    std::error_code ignored;
    return LoadProfile(file, ignored);
}

std::optional<ProfileDocument> LoadProfile(const std::filesystem::path& file, std::error_code& error) {
    FileReadResult read = ReadWholeFile(file, kMaxProfileFileBytes);
    error = read.error;
    switch (read.status) {
        case FileReadStatus::kRead:
            return ProfileDocument::FromBytes(std::move(read.bytes));
        case FileReadStatus::kMissing:
            // An empty document, so a write creates the file holding only the new section.
            return ProfileDocument();
        case FileReadStatus::kFailed:
            // A failure gives nothing rather than an empty document, so WriteProfileString never
            // writes over a file it could not read.
            break;
    }
    return std::nullopt;
}

bool StoreProfile(const std::filesystem::path& file, const ProfileDocument& document) {
    return ReplaceFileContents(file, document.ToBytes());
}

bool StoreProfile(const std::filesystem::path& file, const ProfileDocument& document, std::error_code& error) {
    return ReplaceFileContents(file, document.ToBytes(), error);
}

std::string EffectiveDefault(std::string_view defaultValue) {
    // Only spaces are dropped: "ab \t " keeps "ab \t", and an all-space default becomes empty.
    const std::size_t last = defaultValue.find_last_not_of(' ');
    defaultValue = last == std::string_view::npos ? std::string_view() : defaultValue.substr(0, last + 1);
    return std::string(CutAtCharacter(defaultValue, ProfileDocument::kMaxValueBytes));
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view defaultValue) {
    const std::optional<ProfileDocument> document = LoadProfile(file);
    if (document) {
        if (auto value = document->Find(section, key)) return std::move(*value);
    }
    return EffectiveDefault(defaultValue);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    std::optional<ProfileDocument> document = LoadProfile(file);
    if (!document || !document->Set(section, key, value)) return false;
    return StoreProfile(file, *document);
}

}  // namespace tarvelin
