// The loop of tarvelin-probe --path: follows one target's path with the path prober, writes each row as it
// comes (newest last, as the other rows of the prober), and at the end the summary per hop. Runs on the
// calling thread; the prober's thread only hands rows over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/prober_options.h"
#include "monitor/path_probe.h"

namespace tarvelin {

struct PathRunSettings {
    std::string host;  // as the window probes it (ProbeHostOf)
    int cap = kMostPathHops;
    OutputFormat format = OutputFormat::Text;
    std::optional<std::int64_t> count;  // rows; nothing = until stopped
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    int stopFd = -1;  // readable once a stop is asked for; -1 = none
};

// Runs until count rows are written, a stop request comes, or writing fails. Returns 0 when the target
// answered at least once, 1 otherwise.
int RunPath(const PathRunSettings& settings, PathProber& prober);

}  // namespace tarvelin
