// DropPrivileges with real rights: each case puts a forked child into the state a program starts in (a
// set-user-ID or set-group-ID program run by another user, a service given an ambient capability, root),
// drops, and reads back what the kernel says the child still holds. Changing ids needs root; without it
// these are skipped.
#include "monitor/privileges.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct StartCase {
    const char* name;
    uid_t realUser, user, savedUser;
    gid_t realGroup, group, savedGroup;
    bool ambientNetRaw;  // a service's AmbientCapabilities=CAP_NET_RAW
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

// The child's start: the groups first, then the user, keeping the capabilities across the change of user
// where an ambient one is wanted (the kernel clears them otherwise).
bool EnterStart(const StartCase& c) {
    if (setgroups(0, nullptr) != 0 || setresgid(c.realGroup, c.group, c.savedGroup) != 0) return false;
    if (c.ambientNetRaw && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    if (setresuid(c.realUser, c.user, c.savedUser) != 0) return false;
    if (!c.ambientNetRaw) return true;
    cap_t caps = cap_init();
    const cap_value_t netRaw[] = {CAP_NET_RAW};
    cap_set_flag(caps, CAP_EFFECTIVE, 1, netRaw, CAP_SET);
    cap_set_flag(caps, CAP_PERMITTED, 1, netRaw, CAP_SET);
    cap_set_flag(caps, CAP_INHERITABLE, 1, netRaw, CAP_SET);
    const bool set = cap_set_proc(caps) == 0;
    cap_free(caps);
    return set && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0) == 0;
}

std::map<std::string, std::string> StatusFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// What the child says after the drop: "drop: <0 or the error>" and then its /proc/self/status.
std::string RunInChild(const StartCase& c) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string report = "start failed\n";
        if (EnterStart(c)) {
            std::error_code error;
            const bool dropped = DropPrivileges(error);
            std::ifstream status("/proc/self/status");
            std::stringstream text;
            text << status.rdbuf();
            report = "drop: " + std::string(dropped ? "0" : error.message()) + "\n" + text.str();
        }
        [[maybe_unused]] const auto written = write(pipeFds[1], report.data(), report.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return report;
}

class DropPrivilegesTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(DropPrivilegesTest, Drop_StartedWithRights_RealIdsOnlyNoCapabilityNoNewPrivileges) {
    if (geteuid() != 0) GTEST_SKIP() << "putting a child into a program's start needs root";
    const StartCase& c = GetParam();
    const std::string report = RunInChild(c);
    ASSERT_TRUE(report.starts_with("drop: ")) << report;
    auto fields = StatusFields(report);
    EXPECT_EQ(fields["drop"], "0");
    const std::string user = std::to_string(c.realUser), group = std::to_string(c.realGroup);
    // Real, effective, saved and file-system ids.
    EXPECT_EQ(fields["Uid"], user + "\t" + user + "\t" + user + "\t" + user);
    EXPECT_EQ(fields["Gid"], group + "\t" + group + "\t" + group + "\t" + group);
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(fields[set], "0000000000000000") << set;
    }
    EXPECT_EQ(fields["NoNewPrivs"], "1");
}

const StartCase kStartCases[] = {
    {"SetUserIdRootRunByNobody", kNobody, 0, 0, kNoGroup, kNoGroup, kNoGroup, false},
    {"SetGroupIdRootRunByNobody", kNobody, kNobody, kNobody, kNoGroup, 0, 0, false},
    {"SetUserAndGroupIdRootRunByNobody", kNobody, 0, 0, kNoGroup, 0, 0, false},
    {"SavedRootOnly", kNobody, kNobody, 0, kNoGroup, kNoGroup, 0, false},
    {"ServiceWithAmbientNetRaw", kNobody, kNobody, kNobody, kNoGroup, kNoGroup, kNoGroup, true},
    {"Root", 0, 0, 0, 0, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Starts, DropPrivilegesTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunsSetId, AfterDrop_False) {
    if (geteuid() != 0) GTEST_SKIP() << "putting a child into a program's start needs root";
    const pid_t pid = fork();
    if (pid == 0) {
        const bool before = setresgid(kNoGroup, 0, 0) == 0 && setresuid(kNobody, 0, 0) == 0 && RunsSetId();
        std::error_code error;
        _exit(before && DropPrivileges(error) && !RunsSetId() ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tarvelin
