// The real tarvelin-probe with real rights: installed set-user-ID or set-group-ID root it refuses to run
// before it reads a file its caller names; given CAP_NET_RAW as a service gives it (ambient), it keeps no
// capability once its sockets are open, in any of its threads. Needs root (to install the copies and run
// them as another user); skipped without it.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "../settings/temp_dir.h"
#include "prober_test_support.h"

namespace tarvelin::testing {
namespace {

std::optional<std::string> g_networkProblem;

class PrivateNetwork : public ::testing::Environment {
  public:
    void SetUp() override { g_networkProblem = EnterPrivateNetwork(); }
};
[[maybe_unused]] const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

constexpr const char* kSetPriv = "/usr/bin/setpriv";
// As "nobody", with no groups and none of root's capabilities left to inherit.
const std::vector<std::string> kAsNobody = {kSetPriv, "--reuid=65534", "--regid=65534", "--clear-groups"};

std::optional<std::string> WhyNotHere() {
    if (geteuid() != 0) return "installing a program for another user needs root";
    if (g_networkProblem) return *g_networkProblem;
    if (access(kSetPriv, X_OK) != 0) return "setpriv (util-linux) is not installed";
    return std::nullopt;
}

#define SKIP_UNLESS_POSSIBLE() \
    if (const auto why = WhyNotHere()) GTEST_SKIP() << *why

// A copy of the program owned by root with the given mode, in a folder other users may enter.
class InstalledCopy {
  public:
    explicit InstalledCopy(std::filesystem::perms mode) {
        std::filesystem::permissions(m_dir.Path(), std::filesystem::perms(0755));
        std::filesystem::copy_file(kProberProgram, Program());
        [[maybe_unused]] const int owned = chown(Program().c_str(), 0, 0);
        std::filesystem::permissions(Program(), mode);  // after chown, which clears the set-ID bits
    }
    std::string Program() const { return (m_dir.Path() / "tarvelin-probe").string(); }
    std::filesystem::path File(const char* name) const { return m_dir.File(name); }
    // A file system mounted nosuid ignores the bits, which would make the set-ID cases prove nothing.
    bool SetIdHonoured() const {
        struct statvfs fs {};
        return statvfs(m_dir.Path().c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) == 0;
    }

  private:
    TempDir m_dir;
};

struct SetIdCase {
    const char* name;
    std::filesystem::perms programMode;
    std::filesystem::perms secretMode;  // of a root:root file that "nobody" may not read
};

void PrintTo(const SetIdCase& c, std::ostream* out) {
    *out << c.name;
}

class ProberSetIdTest : public ::testing::TestWithParam<SetIdCase> {};

TEST_P(ProberSetIdTest, Run_SetIdCopyGivenProtectedTargetFile_RefusesWithoutReadingIt) {
    SKIP_UNLESS_POSSIBLE();
    const SetIdCase& c = GetParam();
    InstalledCopy copy(c.programMode);
    if (!copy.SetIdHonoured()) GTEST_SKIP() << "the temporary folder is mounted nosuid";
    const std::filesystem::path secret = copy.File("secret.txt");
    WriteBytes(secret, "secret-title||127.0.0.1\n");
    ASSERT_EQ(chown(secret.c_str(), 0, 0), 0);
    std::filesystem::permissions(secret, c.secretMode);

    std::vector<std::string> argv = kAsNobody;
    argv.insert(argv.end(), {copy.Program(), "--count", "1", "-f", secret.string()});
    const ProgramResult result = RunProgram(argv);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.find("secret-title"), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.starts_with("tarvelin-probe: ")) << result.err;
    EXPECT_NE(result.err.find("set-user-ID"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("setcap cap_net_raw+ep"), std::string::npos) << result.err;
}

const SetIdCase kSetIdCases[] = {
    {"SetUserIdRoot", std::filesystem::perms(04755), std::filesystem::perms(0600)},
    {"SetGroupIdRoot", std::filesystem::perms(02755), std::filesystem::perms(0640)},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProberSetIdTest, ::testing::ValuesIn(kSetIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::map<std::string, std::string> StatusFields(const std::filesystem::path& file) {
    std::map<std::string, std::string> fields;
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

TEST(ProberPrivileges, Run_AmbientNetRawAsService_NoThreadKeepsARightWhileProbing) {
    SKIP_UNLESS_POSSIBLE();
    InstalledCopy copy(std::filesystem::perms(0755));
    // The test's namespace keeps ping_group_range closed: the rows below prove the raw socket came from the
    // ambient capability, opened before the drop.
    std::vector<std::string> argv = kAsNobody;
    argv.insert(argv.end(), {"--inh-caps=+net_raw", "--ambient-caps=+net_raw", copy.Program(), "--listen",
                             "127.0.0.1:0", "127.0.0.1"});
    Child child(argv);
    ASSERT_TRUE(child.Started());
    // The first row comes after the engine's and the server's threads started; a busy machine may be slow.
    ASSERT_TRUE(child.WaitUntil([](const ProgramResult& r) { return r.out.find('\n') != std::string::npos; },
                                std::chrono::seconds(30)))
        << child.SoFar().err;
    int threads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(child.Pid()) + "/task")) {
        auto fields = StatusFields(task.path() / "status");
        ++threads;
        EXPECT_EQ(fields["Uid"], "65534\t65534\t65534\t65534") << task.path();
        EXPECT_EQ(fields["Gid"], "65534\t65534\t65534\t65534") << task.path();
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
            EXPECT_EQ(fields[set], "0000000000000000") << task.path() << " " << set;
        }
        EXPECT_EQ(fields["NoNewPrivs"], "1") << task.path();
    }
    EXPECT_GE(threads, 3) << "the main, engine and metrics threads";
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Finish(std::chrono::seconds(30)).status, 0);
}

}  // namespace
}  // namespace tarvelin::testing
