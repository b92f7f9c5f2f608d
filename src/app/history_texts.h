// What the user reads about the history's state: one sentence per state that needs words, saying what
// happened and what to do. UI thread only (the texts are translated).
#pragma once

#include <QString>

#include "history/history.h"

namespace tarvelin {

// The texts the user sees about the history, one per state; empty for the states that need no word.
QString HistoryStatusText(const HistoryStatus& status);

}  // namespace tarvelin
