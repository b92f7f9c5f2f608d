// A private network namespace for the whole test process: loopback up, and 127.0.0.2 made silent by a drop
// rule on its incoming echo requests, so every probe stays inside a namespace the test made and one address
// never answers.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <sched.h>

namespace tarvelin::testing {

inline constexpr const char* kSilentAddress = "127.0.0.2";

// Moves the whole test process (and every child it starts from now on) into a network namespace of its
// own with loopback up and echo requests to kSilentAddress dropped on arrival, so it never answers. Call
// from the main thread before any other thread starts. A reason when that is not possible here.
inline std::optional<std::string> EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return "cannot make a network namespace (these tests need root)";
    if (std::system("ip link set lo up") != 0) return "cannot bring up loopback in the test's namespace (iproute2)";
    const char* rules =
        "nft -f - <<'EOF'\n"
        "table inet tarvelin_test {\n"
        "  chain input { type filter hook input priority 0; ip daddr 127.0.0.2 icmp type echo-request drop; }\n"
        "}\n"
        "EOF\n";
    if (std::system(rules) != 0) return "cannot load the drop rule for 127.0.0.2 (install nftables)";
    return std::nullopt;
}

}  // namespace tarvelin::testing
