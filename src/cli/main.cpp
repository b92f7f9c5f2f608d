// tarvelin-probe: the monitoring core without a window. Reads its targets, opens the ICMP sockets, then
// samples once a second until stopped (see ProberUsage).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "cli/event_log.h"
#include "cli/history_output.h"
#include "cli/metrics_server.h"
#include "cli/path_run.h"
#include "cli/prober_options.h"
#include "cli/prober_run.h"
#include "cli/target_list.h"
#include "monitor/privileges.h"
#include "monitor/probe_engine.h"
#include "port/stop_signals.h"

namespace {

using namespace tarvelin;

// The stop signals' pipe, or why there is none. A closed pipe on stdout ends the run through a failed write,
// with the summary, not by the signal.
std::optional<int> StopSignals(std::string& problem) {
    std::signal(SIGPIPE, SIG_IGN);
    Status status;
    const std::optional<int> fd = InstallStopSignals(status);
    if (!fd) problem = "cannot install the signal handlers (" + status.Detail() + ": " + status.Code().message() + ")";
    return fd;
}

int Fail(std::string reason) {
    // One line whatever a file name or title holds, so a script can show it as it is.
    for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "tarvelin-probe: %s\n", reason.c_str());
    return kExitUsage;
}

// Targets from every source given: the settings file, then the target file, then the arguments.
std::variant<std::vector<ProberTarget>, TargetListError> CollectTargets(const ProberOptions& options) {
    std::vector<ProberTarget> targets;
    const auto append = [&targets](TargetListResult result) -> std::optional<TargetListError> {
        if (auto* error = std::get_if<TargetListError>(&result)) return *error;
        auto& more = std::get<std::vector<ProberTarget>>(result);
        targets.insert(targets.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        return std::nullopt;
    };
    if (options.configFile) {
        if (auto error = append(ReadSettingsTargets(*options.configFile))) return *error;
    }
    if (options.targetFile) {
        if (auto error = append(ReadTargetFile(*options.targetFile, std::cin))) return *error;
    }
    if (auto error = append(TargetsOfAddresses(options.addresses))) return *error;
    // A target has up to two requests in flight (each waits up to a second, a tick comes every second).
    static_assert(2 * kMaxTargets <= ProbeEngine::kMostInFlight, "the engine must carry every target's requests");
    if (targets.size() > kMaxTargets) {
        return TargetListError{"more than " + std::to_string(kMaxTargets) +
                               " targets, the most one prober probes: split them over several probers"};
    }
    return targets;
}

// Two series with the same labels would make a scrape invalid.
std::optional<std::string> DuplicateSeries(const std::vector<MetricsTarget>& targets) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const MetricsTarget& target : targets) {
        if (!seen.insert({target.title, target.host}).second) {
            return "two targets share the title '" + target.title + "' and the host '" + target.host +
                   "', so their metrics cannot be told apart: give them different titles";
        }
    }
    return std::nullopt;
}

// --path: the path prober's sockets while the rights to open them are still there, then none.
int RunPathCommand(const ProberOptions& options) {
    std::string stopProblem;
    const std::optional<int> stopFd = StopSignals(stopProblem);
    if (!stopFd) return Fail(stopProblem);
    PathProber::OpenResult opened = PathProber::Open();
    if (!opened.prober) return Fail(opened.problem);
    std::error_code dropError;
    if (!DropPrivileges(dropError)) {
        return Fail("cannot give up the rights it was started with (" + dropError.message() +
                    "), so it stops rather than run with them");
    }
    PathRunSettings settings;
    settings.host = ProbeHostOf(*options.pathTarget);
    settings.cap = options.maxHops.value_or(kMostPathHops);
    settings.format = options.format;
    settings.count = options.count;
    settings.stopFd = *stopFd;
    return RunPath(settings, *opened.prober);
}

int Run(int argc, char** argv) {
    // Set-user-ID, it would read the files and bind the port its caller names with the owner's rights before
    // it could give them up; the one right it needs, raw ICMP sockets, a file capability grants alone.
    // It ends at once, running no exit handler with the owner's rights either.
    if (RunsSetId()) {
        Fail(
            "the program is installed set-user-ID or set-group-ID, which would let every user read files "
            "with its owner's rights: remove the bit (chmod u-s,g-s) and give it the right to send ICMP "
            "with 'sudo setcap cap_net_raw+ep' on the program instead");
        std::fflush(stderr);
        std::_Exit(2);
    }
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = ParseProberArguments(args);
    if (auto* error = std::get_if<UsageError>(&parsed)) return Fail(error->reason);
    const ProberOptions& options = std::get<ProberOptions>(parsed);
    if (options.help) {
        std::fputs(ProberUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(ProberVersion().c_str(), stdout);
        return 0;
    }
    if (options.historyFile) return WriteHistoryRange(options, stdout, stderr);
    if (options.pathTarget) return RunPathCommand(options);

    auto collected = CollectTargets(options);
    if (auto* error = std::get_if<TargetListError>(&collected)) return Fail(error->reason);
    std::vector<ProberTarget> targets = std::move(std::get<std::vector<ProberTarget>>(collected));

    // Counted only where a scrape can read them: without --listen nobody would, and their per-target
    // counters and labels cost memory first touched at start and two updates per probe.
    std::optional<ProbeMetrics> metrics;
    if (options.listen) {
        std::vector<MetricsTarget> metricsTargets;
        metricsTargets.reserve(targets.size());
        for (const ProberTarget& target : targets) {
            metricsTargets.push_back({target.title, ProbeHostOf(target.address)});
        }
        if (auto duplicate = DuplicateSeries(metricsTargets)) return Fail(*duplicate);
        metrics.emplace(std::move(metricsTargets));
    }

    std::string stopProblem;
    const std::optional<int> stopFd = StopSignals(stopProblem);
    if (!stopFd) return Fail(stopProblem);

    ProbeEngine::OpenResult opened = ProbeEngine::Open();
    if (!opened.engine) return Fail(EngineProblemSentence(opened.why));

    // The metrics port is bound now, while a port below 1024 may still be allowed; after that nothing
    // needs a privilege, so this thread and the server's (started after the drop) run without any.
    std::optional<ListenSocket> listening;
    if (options.listen) {
        ListenSocket::OpenResult bound = ListenSocket::Open(*options.listen);
        if (!bound.socket) return Fail(bound.problem);
        listening.emplace(std::move(*bound.socket));
    }
    std::error_code dropError;
    if (!DropPrivileges(dropError)) {
        return Fail("cannot give up the rights it was started with (" + dropError.message() +
                    "), so it stops rather than run with them: where a sandbox filters system calls, allow it "
                    "prctl, capset, setresuid and setresgid");
    }
    std::unique_ptr<MetricsServer> server;
    if (listening) {
        MetricsServer::StartResult started = MetricsServer::Start(std::move(*listening), *metrics);
        if (!started.server) return Fail(started.problem);
        server = std::move(started.server);
        std::fprintf(stderr, "tarvelin-probe: serving metrics on port %u\n", static_cast<unsigned>(server->Port()));
    }

    ProberRunSettings settings;
    if (options.eventsFile) {
        // Appended to, so one file keeps the events of every run; opened without any privilege.
        settings.events = *options.eventsFile == "-" ? stdout : std::fopen(options.eventsFile->c_str(), "ae");
        if (!settings.events) {
            return Fail("cannot open the events file " + *options.eventsFile + " (" + std::strerror(errno) +
                        "): give --events a file in a folder you may write to, or - for standard output");
        }
        settings.eventsName = *options.eventsFile == "-" ? "standard output" : *options.eventsFile;
        settings.eventRules = EventRulesFromSettings(options.configFile);
    }
    settings.targets = std::move(targets);
    settings.format = options.format;
    settings.count = options.count;
    settings.metrics = metrics ? &*metrics : nullptr;
    // A person watching the rows sees which column is which; a pipe gets rows only, unless asked.
    if (options.header) {
        settings.columnsTo = stdout;
    } else if (isatty(STDOUT_FILENO)) {
        settings.columnsTo = stderr;
    }
    settings.stopFd = *stopFd;
    ProbeEngine& engine = *opened.engine;
    const int status = RunProber(
        settings, [&engine](std::vector<ProbeRequest> requests, int timeoutMs, std::shared_ptr<const ProbeSink> sink) {
            engine.Submit(std::move(requests), timeoutMs, std::move(sink));
        });
    // The server reads the metrics: stop it first, then the engine, whose sink counts into them.
    server.reset();
    opened.engine.reset();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Metrics pages are tens of megabytes that come and go with scrapes. A fixed threshold keeps each in a
    // mapping of its own, given back to the system when the last answer lets it go; glibc would otherwise
    // raise its threshold past the first page freed and keep the later ones in a heap that seldom shrinks.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory or threads, most likely: a sentence and the set-up status rather than an abort.
        return Fail(std::string("stopped: ") + error.what());
    }
}
