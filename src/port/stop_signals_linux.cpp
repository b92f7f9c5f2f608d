#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "port/stop_signals.h"

namespace tarvelin {
namespace {

int g_stopPipe[2] = {-1, -1};

// Only write(2) here: it is async-signal-safe. A full pipe already holds a request, so a lost byte loses
// nothing.
void RequestStop(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(g_stopPipe[1], &byte, 1);
    errno = savedErrno;
}

Status Install() {
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return {std::error_code(errno, std::generic_category()), "pipe2"};
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signal : kSignals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            const int error = errno;
            // A handler whose pipe nobody reads would swallow the signal: all of them go back to the default.
            for (const int installed : kSignals) std::signal(installed, SIG_DFL);
            return {std::error_code(error, std::generic_category()), "sigaction"};
        }
    }
    return {};
}

}  // namespace

std::optional<int> InstallStopSignals(Status& status) {
    static std::once_flag once;
    static Status installed;
    std::call_once(once, [] { installed = Install(); });
    status = installed;
    if (!installed.Ok()) return std::nullopt;
    return g_stopPipe[0];
}

void InterruptEndsAtOnce() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace tarvelin
