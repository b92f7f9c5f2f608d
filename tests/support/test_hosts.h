// The hosts of tools/testhosts.sh (an echo host, a delayed one, one that sends garbage, an unreachable and a
// silent one) in network namespaces of the test's own, named with its pid, so that real probes never leave
// the machine; and the steps a test takes around them: entering the client namespace, dropping to another
// user, running the test binary again as a child. Making namespaces needs root; without it the hosts say
// why, for the test to skip with. Core tests only (POSIX, GoogleTest); not thread-safe: set up hosts on
// the test's main thread.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvelin::testing {

inline std::string TestHostsScript() {
    return std::string(TARVELIN_SOURCE_DIR) + "/tools/testhosts.sh";
}

// Moves this thread (and the threads it starts later) into the network namespace /run/netns/<name>.
inline bool EnterNetworkNamespace(const std::string& name) {
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

// Gives up root for the user with that id (0: stays root).
inline bool BecomeUser(uid_t user) {
    if (user == 0) return true;
    if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) return false;
    prctl(PR_SET_DUMPABLE, 1);  // setuid cleared it; the leak checker must still be able to attach
    return true;
}

// Runs this test binary again with only the tests matching filter and `variable` ("NAME=value") added to
// its environment; its exit status, 128 + the signal when one ended it, or -1 when it could not start.
inline int RunSelf(const std::string& filter, const std::string& variable) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    variables.push_back(variable);
    std::vector<char*> envp;
    for (auto& each : variables) envp.push_back(each.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filterArgument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The hosts, up for as long as the object lives, tagged prefix + pid (their namespaces are TAG-client,
// TAG-uclient and so on: see tools/testhosts.sh). EnterClient moves this thread to the client side until
// the hosts go down.
class TestHosts {
  public:
    explicit TestHosts(const std::string& prefix) {
        if (geteuid() != 0) {
            m_skipReason = "making test hosts in network namespaces needs root (CI runs as root)";
            return;
        }
        const std::string tag = prefix + std::to_string(getpid());
        const std::string up =
            "TARVELIN_RESPONDER=" TARVELIN_BINARY_DIR "/tools/echo_responder " + TestHostsScript() + " up " + tag;
        if (std::system(up.c_str()) != 0) {
            m_skipReason = "tools/testhosts.sh up failed (is tools/echo_responder built?)";
            return;
        }
        m_tag = tag;
    }
    ~TestHosts() {
        if (m_home >= 0) {
            setns(m_home, CLONE_NEWNET);
            close(m_home);
        }
        if (!m_tag.empty()) std::system((TestHostsScript() + " down " + m_tag).c_str());
    }
    TestHosts(const TestHosts&) = delete;
    TestHosts& operator=(const TestHosts&) = delete;

    const std::string& Tag() const { return m_tag; }  // empty while the hosts are not up
    const std::string& SkipReason() const { return m_skipReason; }
    void Skip(std::string reason) { m_skipReason = std::move(reason); }

    // This thread probes from the client namespace; false (with a reason to skip) when it cannot.
    bool EnterClient() {
        if (!m_skipReason.empty()) return false;
        if (m_home < 0) m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home >= 0 && EnterNetworkNamespace(m_tag + "-client")) return true;
        m_skipReason = "could not enter the client namespace";
        return false;
    }

  private:
    std::string m_tag;
    std::string m_skipReason;
    int m_home = -1;
};

// Hosts for the whole test binary: up before its first test, down after its last, with the main thread on
// the client side (enter, when given, takes it there instead: to add a step of its own). A child that the
// binary runs again of itself (childVariable set, by RunSelf) brings no hosts up: becomeChild sets it up
// from the variable's value instead, and a failure there skips the child's tests.
class TestHostsEnvironment : public ::testing::Environment {
  public:
    using Step = std::function<bool(const std::string& text)>;
    TestHostsEnvironment(std::string prefix, const char* childVariable, Step becomeChild, Step enter = nullptr)
        : m_prefix(std::move(prefix)),
          m_childVariable(childVariable),
          m_becomeChild(std::move(becomeChild)),
          m_enter(std::move(enter)) {}

    void SetUp() override {
        if (const char* value = std::getenv(m_childVariable)) {
            if (!m_becomeChild(value)) m_childProblem = "the child could not enter its namespace or user";
            return;
        }
        m_hosts.emplace(m_prefix);
        if (!m_hosts->SkipReason().empty()) return;
        if (m_enter) {
            if (!m_enter(m_hosts->Tag())) m_hosts->Skip("could not enter the hosts");
        } else {
            m_hosts->EnterClient();
        }
    }
    void TearDown() override { m_hosts.reset(); }

    bool InChild() const { return std::getenv(m_childVariable) != nullptr; }
    const std::string& Tag() const { return m_hosts ? m_hosts->Tag() : m_none; }

    // What the responder said of requests it had no room for ("dropped N", the last count), or "" when it
    // dropped none: a lost reply is then the prober's fault, not the test hosts'.
    std::string ResponderDrops() const {
        std::ifstream out("/run/tarvelin-testhosts/" + Tag() + "/responder.out");
        std::string line;
        std::string last;
        while (std::getline(out, line)) {
            if (line.rfind("dropped ", 0) == 0) last = line;
        }
        return last;
    }
    const std::string& SkipReason() const { return m_hosts ? m_hosts->SkipReason() : m_childProblem; }

  private:
    std::string m_prefix;
    const char* m_childVariable;
    Step m_becomeChild;
    Step m_enter;
    std::optional<TestHosts> m_hosts;
    std::string m_childProblem;
    std::string m_none;
};

// Registers hosts for the whole binary (see TestHostsEnvironment); GoogleTest owns them.
inline const TestHostsEnvironment& AddTestHosts(std::string prefix, const char* childVariable,
                                                TestHostsEnvironment::Step becomeChild,
                                                TestHostsEnvironment::Step enter = nullptr) {
    auto* environment =
        new TestHostsEnvironment(std::move(prefix), childVariable, std::move(becomeChild), std::move(enter));
    ::testing::AddGlobalTestEnvironment(environment);
    return *environment;
}

}  // namespace tarvelin::testing

#define SKIP_WITHOUT_TEST_HOSTS(hosts) \
    if (!(hosts).SkipReason().empty()) GTEST_SKIP() << (hosts).SkipReason()
