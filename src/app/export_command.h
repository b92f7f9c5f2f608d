// The export command of "查看(&V)": the whole log, or the time range of the selected rows, as CSV or JSON
// Lines, written whole or not at all by the core's ExportToFile while a progress dialog offers to cancel.
// Rows are named by serials, so the ticks that go on during an export do not shift what is written.
// UI thread only.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>
#include <optional>

#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"
#include "monitor/sample_export.h"

class QWidget;

namespace tarvelin {

class ResultsModel;
class ResultsView;

class ExportCommand {
    Q_DECLARE_TR_FUNCTIONS(ExportCommand)
  public:
    // What the user picked: a file and its format; nothing when the choice was cancelled.
    struct Choice {
        QString path;
        ExportFormat format = ExportFormat::Csv;
    };
    using Chooser = std::function<std::optional<Choice>(QWidget* parent, bool haveSelection, bool& selectionOnly)>;

    ExportCommand(ResultsModel& model, ResultsView& view, QWidget& parent);

    void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    // Asks where (and whether only the selected range), then exports; failures are told in a message box.
    void Run();
    // Exports rows [oldest, newest] by serial (the whole log when both are nothing) to the file, with a
    // progress dialog; the status of the export.
    ExportStatus ExportRows(const Choice& choice, std::optional<RowSerial> oldest, std::optional<RowSerial> newest);

    // The last message shown (for tests), "" when none.
    QString LastMessage() const { return m_lastMessage; }

  private:
    static std::optional<Choice> AskWithDialogs(QWidget* parent, bool haveSelection, bool& selectionOnly);

    ResultsModel& m_model;
    ResultsView& m_view;
    QWidget& m_parent;
    Chooser m_chooser = AskWithDialogs;
    QString m_lastMessage;
};

}  // namespace tarvelin
