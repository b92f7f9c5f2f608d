#include "cli/prober_run.h"

#include <chrono>
#include <ctime>
#include <deque>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "cli/event_log.h"
#include "monitor/host_name.h"
#include "monitor/probe_host.h"
#include "monitor/sampler.h"
#include "monitor/target_stats.h"
#include "port/mutex.h"

namespace tarvelin {
namespace {

constexpr int kPollWithoutWakeMs = 20;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rows from their tick until they are written. Results arrive on the engine's thread; the loop's thread
// takes complete rows from the front, so rows come out in tick order.
class PendingRows {
  public:
    explicit PendingRows(std::size_t targetCount) : m_targetCount(targetCount) {
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~PendingRows() {
        if (m_wakeFd >= 0) close(m_wakeFd);
    }
    PendingRows(const PendingRows&) = delete;
    PendingRows& operator=(const PendingRows&) = delete;

    int WakeFd() const { return m_wakeFd; }

    void Add(std::int64_t serial, std::int64_t unixSeconds) {
        const DateTime when = DateTime::LocalOf(unixSeconds).value_or(DateTime::Now());
        const MutexLock lock(m_mutex);
        m_rows.push_back(
            {serial, {when, std::vector<std::optional<ProbeOutcome>>(m_targetCount), unixSeconds}, m_targetCount});
    }

    void Deliver(const std::vector<ProbeResult>& results) {
        bool frontComplete = false;
        {
            const MutexLock lock(m_mutex);
            for (const ProbeResult& result : results) {
                if (m_rows.empty() || result.row < m_rows.front().serial) continue;
                const auto index = static_cast<std::size_t>(result.row - m_rows.front().serial);
                if (index >= m_rows.size() || result.target >= m_targetCount) continue;
                Row& row = m_rows[index];
                if (row.tick.cells[result.target]) continue;  // each request answers once; ignore a repeat
                row.tick.cells[result.target] = result.outcome;
                --row.missing;
            }
            frontComplete = !m_rows.empty() && m_rows.front().missing == 0;
        }
        if (frontComplete) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(m_wakeFd, &one, sizeof one);
        }
    }

    // The complete rows at the front, oldest first.
    std::vector<TickRow> TakeComplete() {
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto read = ::read(m_wakeFd, &drained, sizeof drained);
        std::vector<TickRow> complete;
        const MutexLock lock(m_mutex);
        while (!m_rows.empty() && m_rows.front().missing == 0) {
            complete.push_back(std::move(m_rows.front().tick));
            m_rows.pop_front();
        }
        return complete;
    }

    bool Empty() const {
        const MutexLock lock(m_mutex);
        return m_rows.empty();
    }

  private:
    struct Row {
        std::int64_t serial;
        TickRow tick;
        std::size_t missing;
    };

    const std::size_t m_targetCount;
    int m_wakeFd = -1;
    mutable Mutex m_mutex;
    std::deque<Row> m_rows GUARDED_BY(m_mutex);  // serials consecutive from the front
};

bool WriteAll(std::FILE* out, const std::string& text) {
    if (text.empty()) return true;
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

}  // namespace

std::string ProbeHostOf(const std::string& address) {
    return ProbeHostName(address);
}

int RunProber(const ProberRunSettings& settings, const SubmitProbes& submit) {
    const std::vector<ProberTarget>& targets = settings.targets;
    std::vector<std::string> hosts;
    hosts.reserve(targets.size());
    for (const ProberTarget& target : targets) hosts.push_back(ProbeHostOf(target.address));

    // Shared with the sink, which the engine may still hold after this function returns.
    auto rows = std::make_shared<PendingRows>(targets.size());
    ProbeMetrics* metrics = settings.metrics;
    auto sink = std::make_shared<const ProbeSink>([rows, metrics](const std::vector<ProbeResult>& results) {
        if (metrics) {
            for (const ProbeResult& result : results) {
                if (result.target < metrics->TargetCount()) metrics->CountOutcome(result.target, result.outcome);
            }
        }
        rows->Deliver(results);
    });

    RowFormatter formatter(settings.format, targets);
    // Since start only: a prober may keep a hundred thousand targets, and its summary needs no quantiles.
    std::vector<TargetStats> stats(targets.size(), TargetStats(StatsDepth::SinceStartTotals));
    bool outputFailed = !WriteAll(settings.out, formatter.Header());
    if (settings.format == OutputFormat::Text && settings.columnsTo) {
        // Only the rows' own stream failing ends the run, as for the summary on standard error.
        const bool written = WriteAll(settings.columnsTo, TextColumnsLine(targets));
        if (!written && settings.columnsTo == settings.out) outputFailed = true;
    }
    EventWriter events(settings.events, settings.err, settings.eventsName, settings.eventRules, targets, hosts);

    std::int64_t ticks = 0;
    const auto tick = [&] {
        ++ticks;
        rows->Add(ticks, static_cast<std::int64_t>(std::time(nullptr)));
        events.Ticked();
        std::vector<ProbeRequest> requests;
        requests.reserve(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            requests.push_back({ticks, i, hosts[i]});
            if (metrics) metrics->CountSent(i);
        }
        submit(std::move(requests), kProbeTimeoutMs, sink);
    };

    // The first tick at once, then one a second on that phase; a late wake-up gives one tick, not a burst.
    SampleTimer timer(SteadyMs);
    tick();
    timer.SetPeriod(kSampleIntervalMs);
    bool stopping = settings.count && ticks >= *settings.count;
    int stopRequests = 0;
    while (stopRequests < 2 && !outputFailed) {
        for (const TickRow& row : rows->TakeComplete()) {
            for (std::size_t i = 0; i < row.cells.size(); ++i) stats[i].Add(0, *row.cells[i]);
            if (!WriteAll(settings.out, formatter.Line(row))) outputFailed = true;
            events.Row(row.cells);
        }
        if (stopping && rows->Empty()) break;
        int waitMs = -1;
        if (!stopping) waitMs = static_cast<int>(std::max<std::int64_t>(0, *timer.NextTickAt() - SteadyMs()));
        // Without its wake-up descriptor (the system refused one) the loop looks for finished rows often.
        if (rows->WakeFd() < 0 && (waitMs < 0 || waitMs > kPollWithoutWakeMs)) waitMs = kPollWithoutWakeMs;
        pollfd fds[2] = {{rows->WakeFd(), POLLIN, 0}, {settings.stopFd, POLLIN, 0}};
        const int ready = poll(fds, settings.stopFd >= 0 ? 2 : 1, waitMs);
        // A closed or broken stop descriptor counts as a request too, rather than waking the loop forever.
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char drained[16];
            const ssize_t n = read(settings.stopFd, drained, sizeof drained);
            stopRequests += n > 0 ? static_cast<int>(n) : 1;
            stopping = true;
        }
        if (!stopping && timer.TakeTick()) {
            tick();
            stopping = settings.count && ticks >= *settings.count;
        }
    }

    events.Finish();
    std::vector<TargetSummary> summaries;
    summaries.reserve(targets.size());
    // Written in one go: standard error is unbuffered, and a write per target cost a thousand system calls.
    std::string summary;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        summaries.push_back(stats[i].Summary(StatsWindow::SinceStart));
        summary += SummaryLine(targets[i].title, hosts[i], summaries.back());
    }
    WriteAll(settings.err, summary);
    return ExitStatusOf(summaries);
}

}  // namespace tarvelin
