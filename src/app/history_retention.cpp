/*
 * Turns the user's keep setting into retention values and reads that setting back from the profile
 * file.
 */
#include "app/history_retention.h"

#include <algorithm>

#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {

HistoryRetention RetentionOf(const HistoryKeep& keep) {
    HistoryRetention retention;
    retention.fullResolutionDays = keep.days;
    // The summary span never drops below keep.days, so summaries never run out before full ticks
    // do.
    retention.summaryDays = std::max(retention.summaryDays, keep.days);
    // Widened before the shift, so that 512 MB becomes 536,870,912 bytes without overflowing int.
    retention.budgetBytes = std::int64_t{keep.limitMb} << 20;
    return retention;
}

HistoryKeep ReadHistoryKeep(const std::filesystem::path& file) {
    return HistoryKeepOf(ReadProfileString(file, kSettingsSection, kHistoryDaysKey, ""),
                         ReadProfileString(file, kSettingsSection, kHistoryLimitKey, ""));
}

}  // namespace tarvelin
