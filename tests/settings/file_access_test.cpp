// Whole-file replacement as a save does it, on real files: what a killed save left behind is cleaned up
// by a later save, and nothing else is touched.

#include "settings/file_access.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

namespace tarvelin {
namespace {

using testing::TempDir;
using testing::WriteBytes;

// A child that creates a save's temporary beside file, as a save does, and is killed before it can
// rename it: a real leftover of a process that no longer exists. Returns the dead child's pid.
pid_t LeaveTemporaryOfKilledProcess(const std::filesystem::path& file) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string temp = file.string() + ".tmp." + std::to_string(::getpid()) + ".0";
        WriteBytes(temp, "[half written");
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char signal = 0;
    (void)!::read(ready[0], &signal, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

TEST(ReplaceFileContents, OldTemporariesOfGoneProcesses_AreRemovedOthersKept) {
    TempDir dir;
    const auto file = dir.File();
    WriteBytes(file, "old");
    const pid_t dead = LeaveTemporaryOfKilledProcess(file);
    ASSERT_GT(dead, 0);
    ASSERT_TRUE(std::filesystem::exists(file.string() + ".tmp." + std::to_string(dead) + ".0"));

    // A process that lives for the whole test: its temporary may still be written.
    const pid_t alive = ::fork();
    if (alive == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string deadPid = std::to_string(dead);
    struct Case {
        std::string name;
        bool old;  // last written two hours ago rather than just now
        bool removed;
    };
    const Case cases[] = {
        {"config.ini.tmp." + deadPid + ".0", true, true},
        {"config.ini.tmp." + deadPid + ".17", true, true},
        // A pid that kill() calls gone may be a save running in another PID namespace (a Flatpak, a
        // container sharing the home folder): its fresh temporary is being written.
        {"config.ini.tmp." + deadPid + ".3", false, false},
        {"config.ini.tmp." + std::to_string(alive) + ".0", true, false},
        {"config.ini.tmp." + std::to_string(::getpid()) + ".99", true, false},
        {"config.ini.tmp." + deadPid, true, false},
        {"config.ini.tmp." + deadPid + ".0x", true, false},
        {"config.ini.tmp.-" + deadPid + ".0", true, false},
        {"other.ini.tmp." + deadPid + ".0", true, false},
        {"config.ini.bak", true, false},
    };
    for (const Case& c : cases) {
        if (!std::filesystem::exists(dir.File(c.name))) WriteBytes(dir.File(c.name), "x");
        if (c.old) {
            const timespec twoHoursAgo = {::time(nullptr) - 7200, 0};
            const timespec times[2] = {twoHoursAgo, twoHoursAgo};
            EXPECT_EQ(::utimensat(AT_FDCWD, dir.File(c.name).c_str(), times, 0), 0) << c.name;
        }
    }
    std::filesystem::create_directory(dir.File("config.ini.tmp." + deadPid + ".5"));

    EXPECT_TRUE(ReplaceFileContents(file, "new"));

    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
    for (const Case& c : cases) EXPECT_EQ(!std::filesystem::exists(dir.File(c.name)), c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("config.ini.tmp." + deadPid + ".5")));
    std::string content;
    std::ifstream(file) >> content;
    EXPECT_EQ(content, "new");
}

}  // namespace
}  // namespace tarvelin
