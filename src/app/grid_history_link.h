// The link that lets the grid forget its oldest rows once the history holds them and read them back from
// the history file. UI thread only.
#pragma once

namespace tarvelin {

class HistoryRecorder;
class ResultsModel;

// Lets model forget its oldest rows once recorder's history holds them, and read them back from there.
void LinkGridToHistory(ResultsModel& model, HistoryRecorder& recorder);

}  // namespace tarvelin
