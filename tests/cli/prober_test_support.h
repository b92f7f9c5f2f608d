// Running tarvelin-probe (and other programs) as a child with its output captured, inside the private
// network namespace of support/private_network.h, so every probe stays inside a namespace the test made.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/private_network.h"

extern char** environ;

namespace tarvelin::testing {

inline constexpr const char* kProberProgram = TARVELIN_PROBE_PROGRAM;

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal, or -1 when it had to be killed at the deadline
    std::string out;
    std::string err;
};

// A child with its standard streams on pipes. The destructor kills it (by its own pid) if it still runs.
class Child {
  public:
    // Where the child's standard output goes: a pipe, or a terminal (a pseudo-terminal the test reads).
    enum class Output { Pipe, Terminal };

    Child(const std::vector<std::string>& argv, Output output = Output::Pipe) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        if (output == Output::Pipe ? pipe2(out, O_CLOEXEC) != 0 : !OpenTerminal(out)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]), close(out[1]), close(err[1]);
        m_in = in[1], m_out = out[0], m_err = err[0];
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err}) {
            if (fd >= 0) close(fd);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    void WriteInput(const std::string& text) {
        if (!text.empty()) [[maybe_unused]]
            auto written = write(m_in, text.data(), text.size());
        close(m_in);
        m_in = -1;
    }
    void Signal(int signal) {
        if (m_pid > 0 && !m_reaped) kill(m_pid, signal);
    }

    // Reads whatever arrives until the predicate holds on the output seen so far, or the deadline.
    template <typename Predicate>
    bool WaitUntil(Predicate done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(m_result)) {
            if (!Pump(deadline)) return done(m_result);
        }
        return true;
    }

    // Reads both streams to their end and reaps the child; kills it at the deadline.
    ProgramResult Finish(std::chrono::milliseconds limit) {
        if (m_in >= 0) WriteInput({});
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_out >= 0 || m_err >= 0) {
            if (!Pump(deadline)) break;
        }
        int status = 0;
        if (m_out >= 0 || m_err >= 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_result.status = -1;
        } else {
            waitpid(m_pid, &status, 0);
            m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        m_reaped = true;
        return m_result;
    }

    const ProgramResult& SoFar() const { return m_result; }

  private:
    // out[0] reads what the child writes to out[1], a terminal.
    static bool OpenTerminal(int out[2]) {
        out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) return false;
        const char* name = ptsname(out[0]);
        out[1] = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        return out[1] >= 0;
    }

    // One poll round; false at the deadline or when both streams are closed.
    bool Pump(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (m_out < 0 && m_err < 0)) return false;
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        int* fdsOwned[2] = {&m_out, &m_err};
        std::string* into[2] = {&m_result.out, &m_result.err};
        for (int i = 0; i < 2; ++i) {
            if (*fdsOwned[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(*fdsOwned[i], buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(*fdsOwned[i]);
                *fdsOwned[i] = -1;
            }
        }
        return true;
    }

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_in = -1, m_out = -1, m_err = -1;
    ProgramResult m_result;
};

inline ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    Child child(argv);
    if (!child.Started()) return {};
    child.WriteInput(input);
    return child.Finish(limit);
}

inline ProgramResult RunProber(std::vector<std::string> args, const std::string& input = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    args.insert(args.begin(), kProberProgram);
    return RunProgram(args, input, limit);
}

}  // namespace tarvelin::testing
