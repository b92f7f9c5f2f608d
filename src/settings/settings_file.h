// The program's settings file "config.ini", one section of keys, and where it lives: beside the
// executable for a portable copy, else in the user's configuration folder. The path is formed afresh for
// every call. Safe on any thread; in practice used on the user-interface thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvelin {

// What decides the settings file's place, gathered from the system by SettingsFilePathFor.
struct SettingsPlaceFacts {
    std::filesystem::path programFolder;
    bool fileBesideProgram = false;          // something named config.ini exists in programFolder
    bool programFolderWritable = false;      // the user may create files in programFolder
    bool programFolderIsSystem = false;      // a folder the system's packages own, such as /usr/bin
    std::filesystem::path userConfigFolder;  // e.g. ~/.config; empty when none is known
};

// config.ini beside the program when it is there already, or when the program's folder is the user's
// to write and not a system folder (a portable copy); otherwise <userConfigFolder>/tarvelin/config.ini.
// Without a user folder the file stays beside the program, where a save will fail and say so.
std::filesystem::path ChooseSettingsFile(const SettingsPlaceFacts& facts);

// The base folder for per-user configuration by the XDG rules: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config; empty when neither gives one. Null or empty arguments count as unset.
std::filesystem::path XdgConfigHome(const char* xdgConfigHome, const char* home);

// The settings file for a program in programFolder, judged by the facts as they stand now.
std::filesystem::path SettingsFilePathFor(const std::filesystem::path& programFolder);

// The settings file of the running program.
std::filesystem::path SettingsFilePath();

// True when something exists at the path (even if it cannot be read).
bool SettingsFileExists(const std::filesystem::path& file);

// Creates the folder that is to hold the file, and any missing folders above it, readable by the user
// alone as per-user configuration should be. True when the folder exists afterwards.
bool CreateSettingsFolder(const std::filesystem::path& file);
// The same, telling why a folder could not be made.
bool CreateSettingsFolder(const std::filesystem::path& file, std::error_code& error);

std::string ReadSetting(std::string_view key, std::string_view defaultValue = {});
bool WriteSetting(std::string_view key, std::string_view value);

// Operating-system seam (settings_file_linux.cpp, settings_file_windows.cpp).
bool FolderWritable(const std::filesystem::path& folder);
bool IsSystemProgramFolder(const std::filesystem::path& folder);
std::filesystem::path UserConfigFolder();

}  // namespace tarvelin
