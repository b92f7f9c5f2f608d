// Whole-file replacement as a save does it, on real files: what a killed save left behind is cleaned up
// by a later save, and nothing else is touched.

#include "settings/file_access.h"

#include <string>

#include <gtest/gtest.h>
#include <signal.h>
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

TEST(ReplaceFileContents, TemporariesOfGoneProcesses_AreRemovedOthersKept) {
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
        bool removed;
    };
    const Case cases[] = {
        {"config.ini.tmp." + deadPid + ".0", true},
        {"config.ini.tmp." + deadPid + ".17", true},
        {"config.ini.tmp." + std::to_string(alive) + ".0", false},
        {"config.ini.tmp." + std::to_string(::getpid()) + ".99", false},
        {"config.ini.tmp." + deadPid, false},
        {"config.ini.tmp." + deadPid + ".0x", false},
        {"config.ini.tmp.-" + deadPid + ".0", false},
        {"other.ini.tmp." + deadPid + ".0", false},
        {"config.ini.bak", false},
    };
    for (const Case& c : cases) {
        if (!std::filesystem::exists(dir.File(c.name))) WriteBytes(dir.File(c.name), "x");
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
