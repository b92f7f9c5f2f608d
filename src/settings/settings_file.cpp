/*
 * Works out where the program's settings file lives, and reads or writes single keys in it.
 * SettingsFilePath takes the executable's folder to SettingsFilePathFor, which asks the
 * operating-system seam for the facts and hands them to ChooseSettingsFile. No path is cached, so
 * ReadSetting and WriteSetting look the place up again on every call. Before writing, WriteSetting
 * runs CreateSettingsFolder, so the first save into a new configuration folder can succeed.
 */
#include "settings/settings_file.h"

#include <system_error>

#include "settings/file_access.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {

namespace {

inline constexpr std::string_view kUserConfigSubfolder = "tarvelin";

}  // namespace

// The checks run in order and the first one that fits wins. For example, with programFolder
// /usr/bin, no config.ini there, the folder writable (as for root) but a system folder, and
// userConfigFolder /home/u/.config, the result is /home/u/.config/tarvelin/config.ini.
std::filesystem::path ChooseSettingsFile(const SettingsPlaceFacts& facts) {
    std::filesystem::path beside = facts.programFolder / kSettingsFileName;
    // A file already beside the program wins, so a portable copy behaves as it always has.
    if (facts.fileBesideProgram) return beside;
    if (facts.programFolderWritable && !facts.programFolderIsSystem) return beside;
    if (facts.userConfigFolder.empty()) return beside;
    return facts.userConfigFolder / kUserConfigSubfolder / kSettingsFileName;
}

// Example: xdgConfigHome "cfg" (relative) and home "/home/u" give /home/u/.config; both null or
// empty give an empty path.
std::filesystem::path XdgConfigHome(const char* xdgConfigHome, const char* home) {
    // A relative $XDG_CONFIG_HOME is invalid and is to be ignored, not taken from the working directory.
    if (xdgConfigHome != nullptr && *xdgConfigHome != '\0' && std::filesystem::path(xdgConfigHome).is_absolute()) {
        return xdgConfigHome;
    }
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config";
    return {};
}

std::filesystem::path SettingsFilePathFor(const std::filesystem::path& programFolder) {
    SettingsPlaceFacts facts;
    facts.programFolder = programFolder;
    facts.fileBesideProgram = SettingsFileExists(programFolder / kSettingsFileName);
    // The other facts matter only when no file is beside the program, because ChooseSettingsFile
    // returns that file first. Skipping them also skips the writability probe, which on Windows
    // creates a file.
    if (!facts.fileBesideProgram) {
        facts.programFolderWritable = FolderWritable(programFolder);
        facts.programFolderIsSystem = IsSystemProgramFolder(programFolder);
        facts.userConfigFolder = UserConfigFolder();
    }
    return ChooseSettingsFile(facts);
}

std::filesystem::path SettingsFilePath() {
    // Without the executable's path the working directory is the best remaining guess.
    return SettingsFilePathFor(ExecutablePath().parent_path());
}

bool SettingsFileExists(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link still counts as present. When the
    // look itself fails, the answer is false.
    return std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found && !error;
}

// Recurses on the folder's own parent, so missing folders are created from the top down. For
// /h/.config/tarvelin/config.ini with /h present, .config is made first and then tarvelin, and
// each new folder gets owner-only rights.
bool CreateSettingsFolder(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    const std::filesystem::path folder = file.parent_path();
    // A bare file name has no parent and lives in the working directory, so there is nothing to
    // create.
    if (folder.empty()) return true;
    if (std::filesystem::is_directory(folder, error)) return true;
    if (!CreateSettingsFolder(folder, error)) return false;
    if (!std::filesystem::create_directory(folder, error)) {
        std::error_code ignored;
        // create_directory also returns false when the folder already exists or when another
        // process made it first; both end in success.
        if (std::filesystem::is_directory(folder, ignored)) {
            error.clear();
            return true;
        }
        // Something that is not a folder stands where the folder should be.
        if (!error || std::filesystem::exists(folder, ignored))
            error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    std::error_code ignored;
    // Rights are replaced with owner_all only on folders this call created. A failure here is
    // ignored because the folder exists and the save can go on.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
    return true;
}

bool CreateSettingsFolder(const std::filesystem::path& file) {
    std::error_code error;
    return CreateSettingsFolder(file, error);
}

std::string ReadSetting(std::string_view key, std::string_view defaultValue) {
    return ReadProfileString(SettingsFilePath(), kSettingsSection, key, defaultValue);
}

bool WriteSetting(std::string_view key, std::string_view value) {
    const std::filesystem::path file = SettingsFilePath();
    // The folder must exist before the write, or the write fails on a first save.
    return CreateSettingsFolder(file) && WriteProfileString(file, kSettingsSection, key, value);
}

}  // namespace tarvelin
