// The dialog that asks how long the history keeps every tick and how large its file may grow.
// UI thread only.
#pragma once

#include <optional>

#include "settings/history_keep.h"

class QWidget;

namespace tarvelin {

// Shows the dialog that sets how long the history keeps ticks and how large it may grow, with current in
// it; nothing when the user cancels.
std::optional<HistoryKeep> AskHistoryKeep(QWidget* parent, const HistoryKeep& current);

}  // namespace tarvelin
