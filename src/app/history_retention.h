// How the user's history setting (days of ticks, a size limit, as config.ini holds them) becomes what the
// history keeps. Plain values, callable from any thread.
#pragma once

#include <filesystem>

#include "history/history_store.h"
#include "settings/history_keep.h"

namespace tarvelin {

// What the history keeps for the user's setting: every tick for keep.days, per-minute summaries for a year
// (or as long as the ticks, when that is longer), the file within keep.limitMb.
HistoryRetention RetentionOf(const HistoryKeep& keep);
// The setting as config.ini holds it (file), each value that is missing or out of range at its default.
HistoryKeep ReadHistoryKeep(const std::filesystem::path& file);

}  // namespace tarvelin
