// tarvelin-probe --history: a time range of a history file written through the export's writer, for
// scripts and cron jobs. Reads the file only (never creates, migrates or locks it), beside a window that
// goes on recording into it; a page of rows at a time, so its memory stays the same whatever the range.
// Runs on the calling thread.
#pragma once

#include <cstdio>

#include "cli/prober_options.h"

namespace tarvelin {

// Writes the ticks of options.historyFile from options.fromMs to options.toMs to out, in options.format.
// A reason goes to err as one line. Returns 0, or kExitUsage when the file cannot be read or out cannot be
// written. REQUIRES: options.historyFile.
int WriteHistoryRange(const ProberOptions& options, std::FILE* out, std::FILE* err);

}  // namespace tarvelin
