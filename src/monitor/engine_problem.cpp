/*
 * Turns an EngineProblem into the sentence shown to the user: its kind picks the wording, and its
 * error code, as rendered by the system error category, is quoted in parentheses.
 */
#include "monitor/engine_problem.h"

#include <system_error>

namespace tarvelin {

std::string EngineProblemSentence(const EngineProblem& problem) {
    const std::string reason = std::system_category().message(problem.error);
    switch (problem.kind) {
        case EngineProblem::Kind::NotPermitted:
            // When the program path is empty, a generic path is printed in the setcap command
            // instead.
            return "Latency cannot be measured: this user may not send ICMP echo requests. Give the program the "
                   "right with \"sudo setcap cap_net_raw+ep " +
                   (problem.program.empty() ? std::string("/path/to/tarvelin") : problem.program) +
                   "\", or add one of the user's groups to net.ipv4.ping_group_range (sysctl), then start it again.";
        case EngineProblem::Kind::SocketRefused:
#ifdef _WIN32
            return "Latency cannot be measured: the system's ICMP echo service is not available (" + reason + ").";
#else
            return "Latency cannot be measured: the system refused to open an ICMP socket (" + reason + ").";
#endif
        // These kinds, and any kind not listed, leave the switch and get the generic sentence
        // below, still quoting problem.error.
        case EngineProblem::Kind::StartFailed:
        case EngineProblem::Kind::None:
            break;
    }
    return "Latency cannot be measured: the probe could not start (" + reason + ").";
}

}  // namespace tarvelin
