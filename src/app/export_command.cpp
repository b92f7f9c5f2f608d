/*
 * Drives an export from the results view. Run checks that there is something to export, takes the
 * oldest and newest serials of the selected cells, then asks the chooser what and where; by
 * default that is AskWithDialogs, a scope dialog followed by a save-file dialog. A history choice
 * goes to ExportHistory, which opens a range reader on the history file and streams its rows.
 * Otherwise ExportRows walks the log by serial and looks each row up again as it is written. Both
 * run under WithProgress, and a failure comes back as an ExportStatus whose error Run shows
 * through Tell.
 */
#include "app/export_command.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "app/dialog_buttons.h"
#include "app/grid_outcome.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "history/history_export.h"

namespace tarvelin {

namespace {

// Where the file dialog opens first: the user's documents, or the home folder when there is none (a
// folder that does not exist would open the dialog in the program's working folder).
QString FirstFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

// The scopes the dialog offers. Selection means the serial range from the oldest to the newest
// selected row, and History means a time range of the history file.
enum class Scope { WholeLog, Selection, History };

// Asks what to export; the history range's two times are edited in place. Nothing when cancelled.
std::optional<Scope> AskScope(QWidget* parent, bool haveRows, bool haveSelection, bool haveHistory,
                              ExportCommand::HistoryRange& range) {
    // The buttons, edits and layouts are made without a parent and are reparented to dialog when
    // the layout is set on it below, so they go with this stack dialog when the function returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(ExportCommand::tr("导出"));
    auto* whole = new QRadioButton(ExportCommand::tr("全部记录(&A)"));
    whole->setObjectName(QStringLiteral("wholeLog"));
    auto* selection = new QRadioButton(ExportCommand::tr("所选行的时间范围(&S)"));
    selection->setObjectName(QStringLiteral("selectedRows"));
    auto* history = new QRadioButton(ExportCommand::tr("历史记录中的时间段(&H)，包括以前的运行："));
    history->setObjectName(QStringLiteral("historyRange"));
    // Options with nothing behind them are disabled. The default that is checked next prefers the
    // selection, then the whole log, then the history; the caller comes here only with a selection
    // or a history, so the checked option is always an enabled one.
    whole->setEnabled(haveRows);
    selection->setEnabled(haveSelection);
    history->setEnabled(haveHistory);
    (haveSelection ? selection : haveRows ? whole : history)->setChecked(true);

    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // fromMSecsSinceEpoch shows the range on the local clock, and toMSecsSinceEpoch at the end
    // turns the edited values back into UTC milliseconds.
    auto* from = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(range.fromMs));
    from->setObjectName(QStringLiteral("historyFrom"));
    auto* to = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(range.toMs));
    to->setObjectName(QStringLiteral("historyTo"));
    for (QDateTimeEdit* edit : {from, to}) {
        edit->setDisplayFormat(format);
        edit->setCalendarPopup(true);
    }
    auto* times = new QFormLayout;
    times->addRow(ExportCommand::tr("从(&F):"), from);
    times->addRow(ExportCommand::tr("到(&T):"), to);
    auto* buttons = OkCancelButtons();
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The lambda runs on each toggle of the history option and each change to either time, and
    // once below so the first state already matches. Its reference captures hold because every
    // connection uses dialog as its context, and dialog lives only in this function.
    const auto update = [&] {
        from->setEnabled(history->isChecked());
        to->setEnabled(history->isChecked());
        // An empty range would write an empty file: the times must be in order.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!history->isChecked() || from->dateTime() < to->dateTime());
    };
    QObject::connect(history, &QRadioButton::toggled, &dialog, update);
    QObject::connect(from, &QDateTimeEdit::dateTimeChanged, &dialog, update);
    QObject::connect(to, &QDateTimeEdit::dateTimeChanged, &dialog, update);
    update();

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(whole);
    layout->addWidget(selection);
    layout->addWidget(history);
    layout->addLayout(times);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The range is written back whatever scope was picked; the caller keeps it only for a history
    // choice.
    range = {from->dateTime().toMSecsSinceEpoch(), to->dateTime().toMSecsSinceEpoch()};
    if (history->isChecked()) return Scope::History;
    return selection->isChecked() ? Scope::Selection : Scope::WholeLog;
}

// The range offered first: the last one asked for, or the last 24 hours to the next whole minute.
ExportCommand::HistoryRange DefaultRange() {
    const qint64 minute = 60'000;
    // The end is rounded up to the next whole minute. At 10:15:30 the end is 10:16:00 and the
    // start is 10:16:00 one day earlier; at exactly 10:15:00 the end is still 10:16:00 because of
    // the +1.
    const qint64 to = (QDateTime::currentMSecsSinceEpoch() / minute + 1) * minute;
    return {to - qint64{24} * 60 * minute, to};
}

}  // namespace

// The suffix is compared lower-cased, so "Log.CSV" is CSV. "log.txt" keeps the filter's format and
// its name, while "log" under the JSON Lines filter becomes "log.jsonl". The fileName check stops
// a path that ends in a folder separator from getting a bare extension.
ExportFormat ExportFormatOfName(QString& path, ExportFormat filterFormat) {
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    if (suffix == QLatin1String("jsonl") || suffix == QLatin1String("ndjson") || suffix == QLatin1String("json")) {
        return ExportFormat::JsonLines;
    }
    if (suffix == QLatin1String("csv")) return ExportFormat::Csv;
    if (suffix.isEmpty() && !info.fileName().isEmpty()) {
        path += filterFormat == ExportFormat::JsonLines ? QStringLiteral(".jsonl") : QStringLiteral(".csv");
    }
    return filterFormat;
}

// Run goes only through m_chooser, so SetChooser can replace both dialogs, for instance in tests.
ExportCommand::ExportCommand(ResultsModel& model, ResultsView& view, QWidget& parent)
    : m_model(model), m_view(view), m_parent(parent), m_folder(FirstFolder()) {
    m_chooser = [this](QWidget* dialogParent, bool haveSelection, bool& selectionOnly) {
        return AskWithDialogs(dialogParent, haveSelection, selectionOnly);
    };
}

// An empty path means no history file was set. The error_code overload reports false instead of
// throwing when the status check fails.
bool ExportCommand::HistoryExists() const {
    std::error_code error;
    return !m_historyFile.empty() && std::filesystem::is_regular_file(m_historyFile, error);
}

std::optional<ExportCommand::Choice> ExportCommand::AskWithDialogs(QWidget* parent, bool haveSelection,
                                                                   bool& selectionOnly) {
    // Reset first, so that a cancelled or history choice never leaves the caller's flag set.
    selectionOnly = false;
    std::optional<HistoryRange> history;
    const bool haveHistory = HistoryExists();
    // With neither a selection nor a history the whole log is the only scope, so the scope dialog
    // is skipped and the save dialog comes at once.
    if (haveSelection || haveHistory) {
        // m_lastRange is stored only after a history choice, so the default range is offered until
        // one is made.
        HistoryRange range = m_lastRange.value_or(DefaultRange());
        const std::optional<Scope> scope = AskScope(parent, m_model.rowCount() > 0, haveSelection, haveHistory, range);
        if (!scope) return std::nullopt;
        selectionOnly = scope == Scope::Selection;
        if (scope == Scope::History) {
            history = range;
            m_lastRange = range;
        }
    }
    const QString csv = tr("CSV 文件 (*.csv)");
    const QString jsonLines = tr("JSON Lines 文件 (*.jsonl)");
    // getSaveFileName reads and writes filter. It preselects the last format's filter and returns
    // the one left selected.
    QString filter = m_lastFormat == ExportFormat::JsonLines ? jsonLines : csv;
    const QString suggested = QDir(m_folder).filePath(
        m_lastFormat == ExportFormat::JsonLines ? QStringLiteral("tarvelin.jsonl") : QStringLiteral("tarvelin.csv"));
    QString path =
        QFileDialog::getSaveFileName(parent, tr("导出"), suggested, csv + QStringLiteral(";;") + jsonLines, &filter);
    if (path.isEmpty()) return std::nullopt;
    // The name the user typed decides, whichever filter was left selected.
    const ExportFormat format =
        ExportFormatOfName(path, filter == jsonLines ? ExportFormat::JsonLines : ExportFormat::Csv);
    // The folder and format are remembered only once a path is given, so cancelling changes
    // neither.
    m_folder = QFileInfo(path).absolutePath();
    m_lastFormat = format;
    return Choice{path, format, history};
}

// The message is kept for LastMessage before the box opens. Both boxes are modal and block until
// they are dismissed.
void ExportCommand::Tell(const QString& message, bool failure) {
    m_lastMessage = message;
    if (failure) {
        QMessageBox::warning(&m_parent, tr("导出失败"), m_lastMessage);
    } else {
        QMessageBox::information(&m_parent, tr("导出"), m_lastMessage);
    }
}

void ExportCommand::Run() {
    // Cleared first so LastMessage reports only this run; a cancelled run leaves it empty.
    m_lastMessage.clear();
    const QString nothing = tr("还没有记录可以导出。");
    // With no rows in the grid and no history file, no scope has anything to export.
    if (m_model.rowCount() == 0 && !HistoryExists()) {
        Tell(nothing, false);
        return;
    }
    std::optional<RowSerial> oldest;
    std::optional<RowSerial> newest;
    // selectedIndexes lists cells, so a row with several selected cells is seen more than once;
    // min and max make that harmless. Serials are kept instead of row numbers, because row 0 is
    // the newest and new ticks push the others down.
    const QModelIndexList selected = m_view.selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const RowSerial serial = m_model.SerialOf(index.row());
        oldest = oldest ? std::min(*oldest, serial) : serial;
        newest = newest ? std::max(*newest, serial) : serial;
    }
    bool selectionOnly = false;
    const std::optional<Choice> choice = m_chooser(&m_parent, !selected.isEmpty(), selectionOnly);
    if (!choice) return;
    if (choice->history) {
        const ExportStatus status = ExportHistory(*choice);
        if (!status.ok && !status.cancelled) Tell(QString::fromStdString(status.error), true);
        return;
    }
    // Checked again after the dialogs. A history file alone can pass the first check, and the grid
    // may have been emptied while the dialogs were open.
    if (m_model.rowCount() == 0) {
        Tell(nothing, false);
        return;
    }
    // A whole-log choice clears the bounds, which ExportRows reads as every row.
    if (!selectionOnly) oldest = newest = std::nullopt;
    const ExportStatus status = ExportRows(*choice, oldest, newest);
    if (status.ok || status.cancelled) return;
    Tell(tr("无法导出到“%1”：%2\n请选择一个可以写入的位置再试。")
             .arg(choice->path, QString::fromStdString(status.error)),
         true);
}

namespace {

// Runs an export under a window-modal progress dialog that offers to cancel; stop also cancels.
ExportStatus WithProgress(QWidget& parent, const std::function<bool()>& stop,
                          const std::function<ExportStatus(const ExportProgress&)>& run) {
    // Progress is counted in thousandths: 250 of 1,000 rows sets 250, 3 of 7 sets 428, and a total
    // of zero shows it full. The dialog appears only if the export takes longer than 300 ms.
    QProgressDialog progress(ExportCommand::tr("正在导出..."), ExportCommand::tr("取消"), 0, 1000, &parent);
    progress.setWindowTitle(ExportCommand::tr("导出"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    const ExportProgress onProgress = [&](std::size_t done, std::size_t total) {
        progress.setValue(total == 0 ? 1000 : static_cast<int>(std::min(done, total) * 1000 / total));
        // processEvents lets the dialog repaint and its cancel button be clicked in the middle of
        // the export. It also lets other UI-thread events, such as new ticks, run then, which is
        // why rows are looked up by serial on every call.
        QCoreApplication::processEvents();
        return !progress.wasCanceled() && !stop();
    };
    ExportStatus status = run(onProgress);
    // Setting the maximum closes the dialog even when the export returned before reaching it.
    progress.setValue(1000);
    return status;
}

}  // namespace

ExportStatus ExportCommand::ExportRows(const Choice& choice, std::optional<RowSerial> oldest,
                                       std::optional<RowSerial> newest) {
    const ResultsLog& log = m_model.Log();
    if (!oldest || !newest) {
        // Every row, those read back from the history included.
        oldest = m_model.SerialOf(m_model.rowCount() - 1);
        newest = m_model.SerialOf(0);
    }
    // Targets by id, so the columns are found wherever they stand when each row is written.
    std::vector<std::string> titles;
    std::vector<TargetId> targets;
    // Column 0 is the time column, so target columns start at 1. Titles and targets are taken
    // once, as the columns stand now.
    for (int column = 1; column < log.ColumnCount(); ++column) {
        titles.push_back(log.ColumnCaption(column));
        targets.push_back(log.ColumnTarget(column));
    }
    // Serials are consecutive, so serials 120 through 130 make 11 rows to write.
    const auto rowCount = static_cast<std::size_t>(*newest - *oldest + 1);
    // Each entry starts at the time column, so the check below looks each target up on the first
    // row written and after that only when its column has moved.
    std::vector<int> columns(targets.size(), 0);

    bool gone = false;
    // Row i is serial oldest + i. Cells start empty, so a target that has no column now (ColumnOf
    // not above 0) is written as an empty cell.
    const ExportRowSource rowAt = [&](std::size_t i, DateTime& when, std::vector<ExportCell>& cells) {
        const std::optional<int> row = m_model.RowOfSerial(*oldest + static_cast<RowSerial>(i));
        cells.assign(targets.size(), std::nullopt);
        const std::optional<DateTime> time = row ? m_model.RowTime(*row) : std::nullopt;
        if (!time) {
            gone = true;  // the grid was rebuilt meanwhile; the export is cancelled below
            return;
        }
        when = *time;
        for (std::size_t k = 0; k < targets.size(); ++k) {
            // Where each target's column stood for the last row; looked up again only if it moved.
            if (log.ColumnTarget(columns[k]) != targets[k]) columns[k] = log.ColumnOf(targets[k]);
            if (columns[k] > 0) cells[k] = m_model.CellOutcome(*row, columns[k]);
        }
    };
    ExportStatus status = WithProgress(
        m_parent, [&] { return gone; },
        [&](const ExportProgress& onProgress) {
            return ExportToFile(choice.path.toStdString(), choice.format, titles, rowCount, rowAt, onProgress);
        });
    // Stopping through gone would otherwise read like the user's cancel and be passed over
    // silently. It is turned into a failure here so that Run tells the user the export is
    // incomplete.
    if (gone && !status.ok) {
        status.cancelled = false;
        status.error = tr("导出期间表格被重建，记录已不完整。").toStdString();
    }
    return status;
}

ExportStatus ExportCommand::ExportHistory(const Choice& choice) {
    ExportStatus status;
    // A Choice without a range reads as 0 to 0; Run calls this only for a choice that has one.
    const HistoryRange range = choice.history.value_or(HistoryRange{});
    const QString file = QString::fromStdString(m_historyFile.string());
    HistoryRangeExport rows;
    // The output file is not touched until rows have been found, so a failure to open the history
    // leaves nothing written.
    if (!rows.Open(m_historyFile, range.fromMs, range.toMs)) {
        status.error = (rows.Problem() == HistoryExportProblem::NoFile
                            ? tr("还没有历史记录文件 %1，所以没有可导出的历史。请先采样一段时间再导出。").arg(file)
                            : tr("无法读取历史记录文件 %1（%2）。没有写入任何文件。请确认该文件可以读取，然后再试。")
                                  .arg(file, QString::fromStdString(rows.Detail())))
                           .toStdString();
        return status;
    }
    // An empty range is refused before the progress dialog, so no empty file is made.
    if (rows.RowCount() == 0) {
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        status.error = tr("历史记录中 %1 到 %2 之间没有记录。没有写入任何文件；请选择另一个时间段。")
                           .arg(QDateTime::fromMSecsSinceEpoch(range.fromMs).toString(format),
                                QDateTime::fromMSecsSinceEpoch(range.toMs).toString(format))
                           .toStdString();
        return status;
    }
    status = WithProgress(
        m_parent, [] { return false; },
        [&](const ExportProgress& onProgress) {
            return ExportStreamToFile(
                choice.path.toStdString(), choice.format, rows.Titles(), rows.RowCount(),
                [&rows](ExportRow& row, std::string& error) { return rows.Next(row, error); }, onProgress);
        });
    if (status.ok || status.cancelled) return status;
    // The reader's Problem tells the two failures apart: a failed read is put down to the history
    // file, and any other failure to the output path.
    status.error =
        (rows.Problem() == HistoryExportProblem::ReadFailed
             ? tr("读取历史记录文件 %1 时出错（%2）。没有写入任何文件。请稍后再试；如果仍然出错，该文件可能已损坏。")
                   .arg(file, QString::fromStdString(rows.Detail()))
             : tr("无法导出到“%1”：%2\n请选择一个可以写入的位置再试。")
                   .arg(choice.path, QString::fromStdString(status.error)))
            .toStdString();
    return status;
}

}  // namespace tarvelin
