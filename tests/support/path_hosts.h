// The routed path of tools/pathhosts.sh for tests: made with the process's pid in its name, removed at the
// end, and a way to run code inside one of its namespaces. Needs root; without it Ready() is false and
// Why() says so. Header-only, shared by the core, prober and window tests.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tarvelin::testing {

class PathHosts {
  public:
    // Addresses the script gives the path.
    static constexpr const char* kTarget = "198.19.4.2";
    static constexpr const char* kFirstHop = "198.19.1.1";     // as the datagram prober (TAG-p) sees it
    static constexpr const char* kFirstHopRaw = "198.19.7.1";  // as the raw one (TAG-praw) sees it
    static constexpr const char* kLimitedHop = "198.19.3.2";   // r3, hop 3 before the switch
    static constexpr const char* kOtherHop = "198.19.5.2";     // r4, hop 3 after it
    // Their IPv6 twins (unique local addresses that exist only in the path's namespaces).
    static constexpr const char* kTarget6 = "fd00:0:0:4::2";
    static constexpr const char* kFirstHop6 = "fd00:0:0:1::1";
    static constexpr const char* kFirstHopRaw6 = "fd00:0:0:7::1";
    static constexpr const char* kLimitedHop6 = "fd00:0:0:3::2";
    static constexpr const char* kOtherHop6 = "fd00:0:0:5::2";

    PathHosts() {
        if (geteuid() != 0) {
            m_why = "making namespaces needs root (CI runs as root)";
            return;
        }
        m_tag = "tp" + std::to_string(getpid());
        if (Script("up") != 0) {
            m_why = "tools/pathhosts.sh up failed (are ip, tc and nft installed?)";
            m_tag.clear();
        }
    }
    ~PathHosts() {
        if (!m_tag.empty()) Script("down");
    }
    PathHosts(const PathHosts&) = delete;
    PathHosts& operator=(const PathHosts&) = delete;

    bool Ready() const { return !m_tag.empty(); }
    const std::string& Why() const { return m_why; }
    // "p" (datagram sockets allowed) or "praw" (raw only) as a namespace name.
    std::string Namespace(const std::string& space) const { return m_tag + "-" + space; }
    // Sends the target's traffic from r2 through r4 (both families): hop 3 changes.
    bool Switch() const { return Script("switch") == 0; }
    // The route back through r3, whose limits let their first two reports of each family pass again.
    bool Reset() const { return Script("reset") == 0; }

    // This process sees the path's names: the prober namespace's hosts file and resolver bound over its
    // own, in a mount namespace of its own. Call while the process has one thread.
    bool UseNames() const {
        const std::string folder = "/etc/netns/" + Namespace("p");
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount((folder + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
               mount((folder + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    }

    // Moves the calling thread (and the threads and children it starts from now on) into the namespace.
    static bool Enter(const std::string& name) {
        const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }

    // Runs work on a thread of its own inside the namespace; threads it starts stay there too.
    static bool RunIn(const std::string& name, const std::function<void()>& work) {
        bool entered = false;
        std::thread thread([&] {
            entered = Enter(name);
            if (entered) work();
        });
        thread.join();
        return entered;
    }

  private:
    int Script(const char* command) const {
        const std::string line =
            std::string(TARVELIN_SOURCE_DIR) + "/tools/pathhosts.sh " + command + " " + m_tag + " >/dev/null";
        return std::system(line.c_str());
    }

    std::string m_tag;
    std::string m_why;
};

}  // namespace tarvelin::testing
