// The export command of "查看(&V)": the whole log, the time range of the selected rows, or a time range of
// the history file (across restarts, each target under the title it had then), as CSV or JSON Lines,
// written whole or not at all by the core's export while a progress dialog offers to cancel. Rows of the
// log are named by serials, so the ticks that go on during an export do not shift what is written; the
// history is read on a read-only connection of its own, beside the writer. The file dialog opens where the
// last export went (at first the user's documents folder), and the name's extension picks the format.
// UI thread only.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

#include "monitor/probe_outcome.h"
#include "monitor/results_log.h"
#include "monitor/sample_export.h"

class QWidget;

namespace tarvelin {

class ResultsModel;
class ResultsView;

// The format a file name asks for: ".jsonl" (or ".ndjson", ".json") JSON Lines, ".csv" CSV, whatever the
// dialog's filter said; any other name keeps the filter's format, and one without an extension gets the
// filter's (path is changed then).
ExportFormat ExportFormatOfName(QString& path, ExportFormat filterFormat);

class ExportCommand {
    Q_DECLARE_TR_FUNCTIONS(ExportCommand)
  public:
    // A range of the history file: fromMs <= tick < toMs, in ms since 1970 UTC.
    struct HistoryRange {
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };
    // What the user picked: a file and its format, and the history range when that was the choice;
    // nothing when the choice was cancelled.
    struct Choice {
        Choice(QString path, ExportFormat format, std::optional<HistoryRange> history = std::nullopt)
            : path(std::move(path)), format(format), history(history) {}

        QString path;
        ExportFormat format = ExportFormat::Csv;
        std::optional<HistoryRange> history;
    };
    using Chooser = std::function<std::optional<Choice>(QWidget* parent, bool haveSelection, bool& selectionOnly)>;

    ExportCommand(ResultsModel& model, ResultsView& view, QWidget& parent);

    void SetChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    // The history file whose ranges can be exported; none (the default) offers none.
    void SetHistoryFile(std::filesystem::path file) { m_historyFile = std::move(file); }
    // Asks what and where, then exports; failures are told in a message box.
    void Run();
    // Exports rows [oldest, newest] by serial (the whole log when both are nothing) to the file, with a
    // progress dialog; the status of the export.
    ExportStatus ExportRows(const Choice& choice, std::optional<RowSerial> oldest, std::optional<RowSerial> newest);
    // Exports choice.history from the history file, with a progress dialog. A failure's message is the
    // sentence for the user (LastMessage() after Run()).
    ExportStatus ExportHistory(const Choice& choice);

    // The folder the file dialog opens in next.
    QString Folder() const { return m_folder; }
    // The last message shown (for tests), "" when none.
    QString LastMessage() const { return m_lastMessage; }

  private:
    std::optional<Choice> AskWithDialogs(QWidget* parent, bool haveSelection, bool& selectionOnly);
    bool HistoryExists() const;
    void Tell(const QString& message, bool failure);

    ResultsModel& m_model;
    ResultsView& m_view;
    QWidget& m_parent;
    Chooser m_chooser;
    std::filesystem::path m_historyFile;
    QString m_folder;
    ExportFormat m_lastFormat = ExportFormat::Csv;
    std::optional<HistoryRange> m_lastRange;
    QString m_lastMessage;
};

}  // namespace tarvelin
