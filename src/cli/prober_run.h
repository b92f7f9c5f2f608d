// The headless sampling loop of tarvelin-probe: a tick once a second hands one request per target to the
// probe engine, each tick's row is written once all its results are in, rows in tick order; at the end a
// summary per target. Runs on the calling thread; the engine's thread only hands results back.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cli/probe_metrics.h"
#include "cli/probe_report.h"
#include "cli/prober_options.h"
#include "cli/target_list.h"
#include "monitor/event_detector.h"
#include "monitor/probe_outcome.h"

namespace tarvelin {

struct ProberRunSettings {
    std::vector<ProberTarget> targets;
    OutputFormat format = OutputFormat::Text;
    std::optional<std::int64_t> count;  // ticks; nothing = until stopped
    ProbeMetrics* metrics = nullptr;    // counted into when given
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    std::FILE* columnsTo = nullptr;  // text format: where the line naming the columns goes first; nowhere
    int stopFd = -1;                 // readable once per stop request (the signal pipe); -1 = none
    // --events: a line per event begun or ended (event_log.h), flushed at once. A failed write is told
    // once on err, naming eventsName, and the run goes on without events.
    std::FILE* events = nullptr;
    std::string eventsName;
    EventRules eventRules;
};

// Runs until count ticks are written, a stop request comes (then the rows in flight are finished; a
// second request abandons them), or writing the output fails. Writes the summary to err and returns the
// exit status (0 or 1).
int RunProber(const ProberRunSettings& settings, const SubmitProbes& submit);

// The host every tick probes for an address, the sampling cycle's own (IPv6 literals kept whole).
std::string ProbeHostOf(const std::string& address);

}  // namespace tarvelin
