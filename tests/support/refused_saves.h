// The ways a user's save of config.ini was seen to be refused, each set up for real in a fresh folder: a
// root-owned folder or file (writable or not even readable) while running as uid 65534, a read-only
// file, a full 512 KiB disk, a folder that is gone. Used by the settings tests and by the window tests. Needs root; one
// test thread only.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tarvelin::testing {

enum class RefusedSave { kRootOwnedFolder, kRootOwnedFile, kUnreadableFile, kReadOnlyFile, kFullDisk, kFolderIsAFile };

struct RefusedSaveCase {
    const char* name;
    RefusedSave kind;
    std::errc expected;  // the reason the save must report
    bool asNobody;       // the save runs as uid 65534
};

inline const std::vector<RefusedSaveCase>& RefusedSaveCases() {
    static const std::vector<RefusedSaveCase> cases = {
        {"root-owned folder, uid 65534", RefusedSave::kRootOwnedFolder, std::errc::permission_denied, true},
        {"root-owned config.ini, uid 65534", RefusedSave::kRootOwnedFile, std::errc::permission_denied, true},
        {"unreadable config.ini, uid 65534", RefusedSave::kUnreadableFile, std::errc::permission_denied, true},
        {"read-only config.ini", RefusedSave::kReadOnlyFile, std::errc::permission_denied, false},
        {"full 512 KiB disk", RefusedSave::kFullDisk, std::errc::no_space_on_device, false},
        {"a file where the folder should be", RefusedSave::kFolderIsAFile, std::errc::not_a_directory, false},
    };
    return cases;
}

inline constexpr uid_t kNobody = 65534;

// Why a case cannot run here, or empty when it can.
inline std::string RefusedSavesUnavailable() {
    if (::geteuid() != 0) return "needs root to own files, switch to uid 65534 and mount a tmpfs";
    return {};
}

// Mounts made after this stay inside the process and vanish with it, even if the test dies before it
// cleans up. Call before any thread starts; false (and mounts become global) when that is not possible.
inline bool EnterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One case, set up in folder (which it may change or mount over) with config.ini holding oldContent;
// undoes its mount when it goes. file is where the save goes.
class RefusedSaveSetup {
  public:
    RefusedSaveSetup(RefusedSave kind, const std::filesystem::path& folder, std::string_view oldContent)
        : m_folder(folder / "app") {
        namespace fs = std::filesystem;
        fs::create_directories(m_folder);
        file = m_folder / "config.ini";
        switch (kind) {
            case RefusedSave::kRootOwnedFolder:
                // A new file would have to be made in a folder only root may write.
                fs::permissions(m_folder, fs::perms(0755));
                break;
            case RefusedSave::kRootOwnedFile:
                // The folder is the user's, the file root's: replacing it would take root's file from root.
                WriteFileBytes(file, oldContent);
                fs::permissions(file, fs::perms(0644));
                ok = ::chown(m_folder.c_str(), kNobody, kNobody) == 0;
                break;
            case RefusedSave::kUnreadableFile:
                // Its other lines could not be kept, so the save must not replace it.
                WriteFileBytes(file, oldContent);
                fs::permissions(file, fs::perms(0600));
                ok = ::chown(m_folder.c_str(), kNobody, kNobody) == 0;
                break;
            case RefusedSave::kReadOnlyFile:
                WriteFileBytes(file, oldContent);
                fs::permissions(file, fs::perms(0444));
                break;
            case RefusedSave::kFullDisk:
                ok = MountFullDisk(oldContent);
                break;
            case RefusedSave::kFolderIsAFile:
                WriteFileBytes(m_folder / "blocker", "not a folder");
                file = m_folder / "blocker" / "config.ini";
                break;
        }
        // A temporary folder is its owner's alone; uid 65534 must be able to walk through it.
        fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
    ~RefusedSaveSetup() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    RefusedSaveSetup(const RefusedSaveSetup&) = delete;
    RefusedSaveSetup& operator=(const RefusedSaveSetup&) = delete;

    std::filesystem::path file;
    bool ok = true;  // false: the case could not be set up here

  private:
    bool MountFullDisk(std::string_view oldContent) {
        if (::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0) return false;
        m_mounted = true;
        WriteFileBytes(file, oldContent);
        // Fill every remaining block.
        std::ofstream filler(m_folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
            filler.flush();
        }
        return true;
    }

    std::filesystem::path m_folder;
    bool m_mounted = false;
};

// Runs as uid/gid 65534 (real and effective, so access() answers for that user too) while it lives; the
// saved ids stay root's, which lets the destructor switch back.
class AsNobody {
  public:
    explicit AsNobody(bool active) : m_active(active) {
        if (!m_active) return;
        ok = ::setresgid(kNobody, kNobody, 0) == 0 && ::setresuid(kNobody, kNobody, 0) == 0;
    }
    ~AsNobody() {
        if (!m_active) return;
        [[maybe_unused]] const int uid = ::setresuid(0, 0, 0);
        [[maybe_unused]] const int gid = ::setresgid(0, 0, 0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    bool ok = true;

  private:
    bool m_active;
};

}  // namespace tarvelin::testing
