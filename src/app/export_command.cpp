#include "app/export_command.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <algorithm>

#include "app/grid_outcome.h"
#include "app/results_model.h"
#include "app/results_view.h"

namespace tarvelin {

ExportCommand::ExportCommand(ResultsModel& model, ResultsView& view, QWidget& parent)
    : m_model(model), m_view(view), m_parent(parent) {}

std::optional<ExportCommand::Choice> ExportCommand::AskWithDialogs(QWidget* parent, bool haveSelection,
                                                                   bool& selectionOnly) {
    selectionOnly = false;
    if (haveSelection) {
        const auto answer =
            QMessageBox::question(parent, tr("导出"), tr("只导出所选行的时间范围？选“否”导出全部记录。"),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return std::nullopt;
        selectionOnly = answer == QMessageBox::Yes;
    }
    const QString csv = tr("CSV 文件 (*.csv)");
    const QString jsonLines = tr("JSON Lines 文件 (*.jsonl)");
    QString filter = csv;
    QString path = QFileDialog::getSaveFileName(parent, tr("导出"), QStringLiteral("tarvelin.csv"),
                                                csv + QStringLiteral(";;") + jsonLines, &filter);
    if (path.isEmpty()) return std::nullopt;
    return Choice{path, filter == jsonLines ? ExportFormat::JsonLines : ExportFormat::Csv};
}

void ExportCommand::Run() {
    m_lastMessage.clear();
    if (m_model.rowCount() == 0) {
        m_lastMessage = tr("还没有记录可以导出。");
        QMessageBox::information(&m_parent, tr("导出"), m_lastMessage);
        return;
    }
    std::optional<RowSerial> oldest;
    std::optional<RowSerial> newest;
    const QModelIndexList selected = m_view.selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const RowSerial serial = m_model.SerialOf(index.row());
        oldest = oldest ? std::min(*oldest, serial) : serial;
        newest = newest ? std::max(*newest, serial) : serial;
    }
    bool selectionOnly = false;
    const std::optional<Choice> choice = m_chooser(&m_parent, !selected.isEmpty(), selectionOnly);
    if (!choice) return;
    if (!selectionOnly) oldest = newest = std::nullopt;
    const ExportStatus status = ExportRows(*choice, oldest, newest);
    if (status.ok || status.cancelled) return;
    m_lastMessage = tr("无法导出到“%1”：%2\n请选择一个可以写入的位置再试。")
                        .arg(choice->path, QString::fromStdString(status.error));
    QMessageBox::warning(&m_parent, tr("导出失败"), m_lastMessage);
}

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
    for (int column = 1; column < log.ColumnCount(); ++column) {
        titles.push_back(log.ColumnCaption(column));
        targets.push_back(log.ColumnTarget(column));
    }
    const auto rowCount = static_cast<std::size_t>(*newest - *oldest + 1);
    std::vector<int> columns(targets.size(), 0);

    QProgressDialog progress(tr("正在导出..."), tr("取消"), 0, 1000, &m_parent);
    progress.setWindowTitle(tr("导出"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    bool gone = false;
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
    const ExportProgress onProgress = [&](std::size_t done, std::size_t total) {
        progress.setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
        QCoreApplication::processEvents();
        return !progress.wasCanceled() && !gone;
    };
    ExportStatus status = ExportToFile(choice.path.toStdString(), choice.format, titles, rowCount, rowAt, onProgress);
    progress.setValue(1000);
    if (gone && !status.ok) {
        status.cancelled = false;
        status.error = tr("导出期间表格被重建，记录已不完整。").toStdString();
    }
    return status;
}

}  // namespace tarvelin
