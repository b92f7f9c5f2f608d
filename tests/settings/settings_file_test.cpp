/*
 * Tests where the settings file goes. It stays a config.ini beside the program when one is already
 * there, or when that folder is writable and not a system folder, or when no user config folder is
 * known; otherwise it goes under the user's config folder. The pure choices are checked with fixed
 * facts. The UnwritableProgramFolder fixture then runs the whole path for real: a forked child
 * points XDG_CONFIG_HOME at a temporary folder, saves one key and reports the path through a pipe.
 */
#include "settings/settings_file.h"

#include <string>

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/profile_file.h"
#include "temp_dir.h"

namespace tarvelin {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Holds only when the test binary, named settings_file_test, runs from a build folder it can
// write, so the file lands beside it as an absolute path.
TEST(SettingsFilePath, RunningProgramInWritableBuildFolder_IsConfigIniBesideExecutable) {
    const std::filesystem::path path = SettingsFilePath();
    EXPECT_EQ(path.filename(), "config.ini");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "settings_file_test"));
}

TEST(ChooseSettingsFile, Facts_GiveFileBesideProgramOrInUserConfigFolder) {
    struct Case {
        const char* name;
        bool fileBeside;
        bool writable;
        bool system;
        const char* userFolder;
        const char* expected;
    };
    // Row five is writable but a system folder, so it goes under the user folder. Row six has the
    // same facts as row four but an empty user folder, so it falls back beside the program because
    // there is nowhere else.
    const Case cases[] = {
        {"portable file in unwritable folder", true, false, false, "/home/u/.config", "/opt/t/config.ini"},
        {"portable file in system folder", true, true, true, "/home/u/.config", "/opt/t/config.ini"},
        {"writable folder without file", false, true, false, "/home/u/.config", "/opt/t/config.ini"},
        {"unwritable folder", false, false, false, "/home/u/.config", "/home/u/.config/tarvelin/config.ini"},
        {"system folder writable by root", false, true, true, "/root/.config", "/root/.config/tarvelin/config.ini"},
        {"unwritable folder, no user folder", false, false, false, "", "/opt/t/config.ini"},
    };
    for (const Case& c : cases) {
        SettingsPlaceFacts facts;
        facts.programFolder = "/opt/t";
        facts.fileBesideProgram = c.fileBeside;
        facts.programFolderWritable = c.writable;
        facts.programFolderIsSystem = c.system;
        facts.userConfigFolder = c.userFolder;
        // Streaming the case name labels whichever row fails.
        EXPECT_EQ(ChooseSettingsFile(facts), std::filesystem::path(c.expected)) << c.name;
    }
}

TEST(XdgConfigHome, Environment_GivesAbsoluteConfigHomeOrHomeDotConfig) {
    struct Case {
        const char* name;
        const char* xdgConfigHome;
        const char* home;
        const char* expected;
    };
    // Only an absolute XDG_CONFIG_HOME is used; otherwise HOME plus /.config. With no usable HOME
    // the result is an empty path, which ChooseSettingsFile treats as having no user folder.
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", "/xdg/conf", "/home/u", "/xdg/conf"},
        {"unset XDG_CONFIG_HOME", nullptr, "/home/u", "/home/u/.config"},
        {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config"},
        {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/u", "/home/u/.config"},
        {"neither", nullptr, nullptr, ""},
        {"empty HOME", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgConfigHome(c.xdgConfigHome, c.home), std::filesystem::path(c.expected)) << c.name;
    }
}

// The /usr/../usr/games/ case shows the path is normalised first. /usrlocal and /home/u/usr/bin
// show the match is by whole components from the root, not a string prefix.
TEST(IsSystemProgramFolder, Folders_OnlyThoseUnderUsrAndTheRootBinsAreSystem) {
    EXPECT_TRUE(IsSystemProgramFolder("/usr/bin"));
    EXPECT_TRUE(IsSystemProgramFolder("/usr/local/bin"));
    EXPECT_TRUE(IsSystemProgramFolder("/bin"));
    EXPECT_TRUE(IsSystemProgramFolder("/usr/../usr/games/"));
    EXPECT_FALSE(IsSystemProgramFolder("/opt/tarvelin"));
    EXPECT_FALSE(IsSystemProgramFolder("/home/u/usr/bin"));
    EXPECT_FALSE(IsSystemProgramFolder("/usrlocal"));
    EXPECT_FALSE(IsSystemProgramFolder(""));
}

// A program folder that an ordinary user cannot write, looked at by such a user: root owns the folders
// and the check runs in a child that has dropped to nobody (65534); without root, the folder is made
// read-only instead. The child saves one key where the rules send it and reports the path.
class UnwritableProgramFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        // Mode 0711 on the temporary root lets uid 65534 pass through it without listing it.
        fs::permissions(m_dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(ProgramFolder());
        fs::create_directory(ConfigHome());
        // The config home is opened to everyone so the dropped child can create its tarvelin
        // folder there.
        fs::permissions(ConfigHome(), fs::perms::all);
    }
    // Restores owner write on the program folder, which TempDir's destructor does not touch, so
    // remove_all can delete the entries inside it.
    void TearDown() override { std::filesystem::permissions(ProgramFolder(), std::filesystem::perms::owner_all); }

    std::filesystem::path ProgramFolder() const { return m_dir.Path() / "program"; }
    std::filesystem::path ConfigHome() const { return m_dir.Path() / "config-home"; }

    std::string SaveAsOrdinaryUser() {
        // Mode 0555 makes the program folder unwritable even for its owner, which stands in for
        // the dropped user when the test is not root.
        std::filesystem::permissions(ProgramFolder(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
        int pipeFds[2];
        // The message fails the caller's comparison instead of aborting.
        if (::pipe(pipeFds) != 0) return "pipe failed";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            // Groups go first, then the gid, then the uid, because after setuid the process can no
            // longer change its groups; exit code 3 marks a failed drop.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                ::_exit(3);
            }
            ::setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
            // The child's own environment and resolution decide the path, exactly as the program
            // would.
            const std::filesystem::path file = SettingsFilePathFor(ProgramFolder());
            // Short-circuits, so nothing is written when the folder could not be made.
            const bool saved = CreateSettingsFolder(file) && WriteProfileString(file, "S", "k", "v");
            const std::string report = (saved ? "saved " : "refused ") + file.string();
            // A short write exits with 4, so the parent's status check catches a truncated report.
            const bool written = ::write(pipeFds[1], report.data(), report.size()) == ssize_t(report.size());
            ::_exit(written ? 0 : 4);
        }
        ::close(pipeFds[1]);
        std::string report;
        char buffer[512];
        // Reads until end of file, which comes only once the child exits, because the parent
        // closed its own write end first.
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Exit 0 proves that both the privilege drop and the report succeeded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return report;
    }

  private:
    TempDir m_dir;
};

TEST_F(UnwritableProgramFolder, NoFileBesideProgram_SavesInUserConfigFolder) {
    const std::filesystem::path expected = ConfigHome() / "tarvelin" / "config.ini";
    EXPECT_EQ(SaveAsOrdinaryUser(), "saved " + expected.string());
    // Saved lines end in CRLF.
    EXPECT_EQ(ReadBytes(expected), "[S]\r\nk=v\r\n");
    EXPECT_FALSE(std::filesystem::exists(ProgramFolder() / "config.ini"));
}

TEST_F(UnwritableProgramFolder, PortableFileBesideProgram_IsStillUsed) {
    // A read-only portable file is kept as it is: the save is refused rather than moved elsewhere.
    WriteBytes(ProgramFolder() / "config.ini", "[S]\nk=old\n");
    EXPECT_EQ(SaveAsOrdinaryUser(), "refused " + (ProgramFolder() / "config.ini").string());
    // A refused portable save must not fall back to the user folder.
    EXPECT_FALSE(std::filesystem::exists(ConfigHome() / "tarvelin"));
}

TEST(SettingsFilePathFor, WritableFolderWithoutFile_IsBesideProgram) {
    TempDir dir;
    EXPECT_EQ(SettingsFilePathFor(dir.Path()), dir.Path() / "config.ini");
}

TEST(CreateSettingsFolder, FolderCannotBeMade_ReportsFalse) {
    TempDir dir;
    WriteBytes(dir.File("plain"), "");
    // The parent folder already exists, so this succeeds without creating anything.
    EXPECT_TRUE(CreateSettingsFolder(dir.File()));
    // A regular file stands where a folder is needed, so creation fails with false.
    EXPECT_FALSE(CreateSettingsFolder(dir.File("plain") / "sub" / "config.ini"));
}

// Directories and dangling symlinks count as present. Only an entry that is absent, including one
// whose parent folder is missing, counts as no file.
TEST(SettingsFileExists, KindsOfEntry_CountAsPresentUnlessNothingIsThere) {
    TempDir dir;
    EXPECT_FALSE(SettingsFileExists(dir.File()));
    WriteBytes(dir.File(), "");
    EXPECT_TRUE(SettingsFileExists(dir.File()));
    std::filesystem::remove(dir.File());
    std::filesystem::create_directory(dir.File());
    EXPECT_TRUE(SettingsFileExists(dir.File()));
    std::filesystem::create_symlink(dir.Path() / "nowhere", dir.File("dangling.ini"));
    EXPECT_TRUE(SettingsFileExists(dir.File("dangling.ini")));
    EXPECT_FALSE(SettingsFileExists(dir.Path() / "missing" / "config.ini"));
}

}  // namespace
}  // namespace tarvelin
