/*
 * Builds the model's history link from three callbacks that reach the recorder only through a
 * QPointer, so each one falls back to a fixed answer once the recorder has been destroyed.
 */
#include "app/grid_history_link.h"

#include <QPointer>

#include "app/history_recorder.h"
#include "app/results_model.h"

namespace tarvelin {

void LinkGridToHistory(ResultsModel& model, HistoryRecorder& recorder) {
    ResultsModel::HistoryLink link;
    link.file = recorder.File();
    // The recorder may go before the model: then nothing more leaves memory.
    link.safeThrough = [recorder = QPointer<HistoryRecorder>(&recorder)]() -> RowSerial {
        return recorder ? recorder->Store().SafeThrough() : 0;
    };
    link.storedIds = [recorder = QPointer<HistoryRecorder>(&recorder)] {
        return recorder ? recorder->Store().StoredIds() : std::map<TargetId, HistoryTargetId>{};
    };
    link.filedMs = [recorder = QPointer<HistoryRecorder>(&recorder)](RowSerial serial, const DateTime& when) {
        // Without a recorder, the plain local reading of when is used, as FiledMs itself does for
        // any row outside the repeated hour.
        return recorder ? recorder->FiledMs(serial, when) : UnixMsOfLocal(when);
    };
    model.LinkHistory(std::move(link));
}

}  // namespace tarvelin
