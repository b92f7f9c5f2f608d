#include "app/view_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <algorithm>

#include "app/dialog_buttons.h"
#include "app/event_thresholds_dialog.h"
#include "app/event_watch.h"
#include "app/export_command.h"
#include "app/history_recorder.h"
#include "app/history_view.h"
#include "app/latency_plot.h"
#include "app/outage_log.h"
#include "app/path_view.h"
#include "app/qt_text.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/sampling_controller.h"
#include "app/stats_view.h"
#include "app/translations.h"
#include "app/window_place.h"
#include "app/window_settings.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

namespace tarvelin {

namespace {

QString CellForCopy(QString text) {
    // A tab or line break inside a cell (an edited time label) would split the row when pasted.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The four keys in one replacement of the file: all of them or, failing (error says why), none.
bool StoreThresholds(const std::filesystem::path& file, const EventThresholds& thresholds, std::error_code& error) {
    std::optional<ProfileDocument> document = LoadProfile(file, error);
    if (!document) return false;
    if (!PutEventThresholds(*document, thresholds)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    return StoreProfile(file, *document, error);
}

}  // namespace

ViewMenu::ViewMenu(QMainWindow& window, ResultsModel& model, ResultsView& view, SamplingController& sampling,
                   const TargetList& targets, EventWatch& events)
    : QObject(&window), m_window(window), m_model(model), m_view(view), m_targets(targets), m_events(events) {
    m_stats = new StatsModel(this);
    model.SetCellStyle(&m_style);

    m_menu = window.menuBar()->addMenu(tr("查看(&V)"));
    m_menu->setObjectName(QStringLiteral("ViewMenu"));
    m_statsItem = m_menu->addAction(tr("统计表(&T)"));
    m_statsItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
    m_statsItem->setCheckable(true);
    m_plotItem = m_menu->addAction(tr("延迟曲线(&P)"));
    m_plotItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    m_outageLogItem = m_menu->addAction(tr("中断记录(&O)..."));
    m_outageLogItem->setObjectName(QStringLiteral("OutageLogAction"));
    m_menu->addSeparator();
    m_colourItem = m_menu->addAction(tr("按延迟着色(&R)"));
    m_colourItem->setCheckable(true);
    m_colourItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    m_bandsItem = m_menu->addAction(tr("着色界限...(&N)"));
    // Beside the bands: the latency limit follows the slow band until the user gives one of its own.
    m_thresholdsItem = m_menu->addAction(tr("事件界限(&L)..."));
    m_thresholdsItem->setObjectName(QStringLiteral("EventThresholdsAction"));
    m_menu->addSeparator();
    m_exportItem = m_menu->addAction(tr("导出...(&E)"));
    m_exportItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    m_copyItem = m_menu->addAction(tr("复制所选行(&C)"));
    m_copyItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    // The copy shortcut works wherever the focus is in the window, like the menu's other keys.
    m_copyItem->setShortcutContext(Qt::WindowShortcut);

    m_seedLoader = new HistoryLoader(this);
    m_statsLoader = new HistoryLoader(this);
    BuildStatsDock();
    // Made now and kept hidden, so its tracks fill from the first result on.
    m_plotWindow = new LatencyPlotWindow(&window);
    m_plotPlace = std::make_unique<WindowPlace>(*m_plotWindow, window, kPlotPlacePrefix);
    m_plotPlace->SetWantedSize(m_plotWindow->size());
    connect(m_plotWindow->RangePicker(), &QComboBox::activated, this, [this] { m_plotRangePicked = true; });
    connect(m_plotItem, &QAction::triggered, this, &ViewMenu::ShowPlot);
    m_export = std::make_unique<ExportCommand>(model, view, window);
    connect(m_exportItem, &QAction::triggered, this, [this] { m_export->Run(); });
    connect(m_colourItem, &QAction::toggled, this, &ViewMenu::SetColouring);
    connect(m_bandsItem, &QAction::triggered, this, &ViewMenu::BandsCommand);
    connect(m_copyItem, &QAction::triggered, this, &ViewMenu::CopySelectedRows);

    // Made now and kept hidden, so that it holds every event of the run from the first on.
    m_outageLog = new OutageLogWindow(&window);
    m_askThresholds = [this](const EventThresholds& current) {
        return AskEventThresholds(&m_window, current, m_style.Bands());
    };
    connect(m_outageLogItem, &QAction::triggered, this, &ViewMenu::ShowOutageLog);
    connect(m_thresholdsItem, &QAction::triggered, this, &ViewMenu::ThresholdsCommand);
    connect(m_outageLog, &OutageLogWindow::EventChosen, this,
            [this](const OutageLogEntry& entry) { ShowEventMoment(entry.event); });
    connect(&events, &EventWatch::EventsDetected, this, &ViewMenu::OnEventsDetected);
    // An outage going on counts on in the log while the log is open; a closed log catches up when opened.
    connect(&events, &EventWatch::TickWatched, this, [this](int, int, qint64 timeMs) {
        if (m_outageLog->isVisible()) m_outageLog->Model().RefreshOpen(m_events.OpenEvents(), timeMs);
    });

    connect(&sampling, &SamplingController::ResultsApplied, this, &ViewMenu::OnResults);
    connect(&model, &QAbstractItemModel::rowsInserted, this, &ViewMenu::OnRowsInserted);
    connect(&model, &QAbstractItemModel::columnsInserted, this, &ViewMenu::SyncTargets);
    connect(&model, &QAbstractItemModel::columnsRemoved, this, &ViewMenu::SyncTargets);
    connect(&model, &QAbstractItemModel::modelReset, this, &ViewMenu::SyncTargets);

    view.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&view, &QWidget::customContextMenuRequested, this, &ViewMenu::ShowGridContextMenu);
}

ViewMenu::~ViewMenu() = default;

void ViewMenu::BuildStatsDock() {
    m_statsView = new StatsView(*m_stats);
    m_statsDock = new QDockWidget(tr("统计"), &m_window);
    m_statsDock->setObjectName(QStringLiteral("statsDock"));
    m_statsDock->setWidget(m_statsView);
    m_window.addDockWidget(Qt::RightDockWidgetArea, m_statsDock);
    // It opens as a window of its own, so the grid keeps its size, on the screen beside the main window or
    // where the user last put it (StatsWantedSize, WindowPlace); the user may dock it.
    m_statsDock->setFloating(true);
    m_statsDock->hide();
    m_statsPlace = std::make_unique<WindowPlace>(*m_statsDock, m_window, kStatsPlacePrefix);
    connect(m_statsItem, &QAction::toggled, m_statsDock, [this](bool on) {
        if (on) {
            m_statsPlace->SetWantedSize(StatsWantedSize());
            m_statsPlace->PlaceBeforeShow();
        }
        m_statsDock->setVisible(on);
    });
    // The table is summarised and repainted only while the user can see it (not hidden, not minimised).
    m_stats->SetShown(false);
    connect(m_statsDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        m_stats->SetShown(visible);
        const QSignalBlocker quiet(m_statsItem);
        m_statsItem->setChecked(!m_statsDock->isHidden());
    });
    connect(m_statsView, &StatsView::TargetChosen, this, [this](quint64 id) { SelectTargetColumn(id); });
    connect(m_statsView, &StatsView::PathRequested, this,
            [this](quint64 id) { OpenPathView(m_window, m_targets, id); });
    connect(m_statsView, &StatsView::HistoryRangeChosen, this, &ViewMenu::OnStatsRangeChosen);
    connect(m_statsView, &StatsView::CancelRequested, this, [this] { m_statsLoader->Cancel(); });
    connect(m_statsLoader, &HistoryLoader::Progress, this, [this](int percent) { m_statsView->ShowLoading(percent); });
    connect(m_statsLoader, &HistoryLoader::Finished, this,
            [this](const std::shared_ptr<HistoryLoadResult>& result) { OnStatsSpanRead(*result); });
    connect(m_seedLoader, &HistoryLoader::Finished, this,
            [this](const std::shared_ptr<HistoryLoadResult>& result) { OnSeedRead(*result); });
}

void ViewMenu::LinkHistory(HistoryRecorder& recorder, std::int64_t sessionStartMs) {
    m_recorder = &recorder;
    m_sessionStartMs = sessionStartMs;
    PlotHistorySource source;
    source.file = recorder.File();
    source.sessionStartMs = sessionStartMs;
    source.clock = [recorder = QPointer<HistoryRecorder>(&recorder)] {
        return recorder ? recorder->Clock()() : SystemClockMs();
    };
    source.keysOf = [this](const std::vector<const HistoryTargetInfo*>& targets) { return KeysOf(targets); };
    m_plotWindow->SetHistorySource(std::move(source));
    OutageLogWindow::Source logSource;
    logSource.file = recorder.File();
    logSource.keysOf = [this](const std::vector<const HistoryTargetInfo*>& targets) { return KeysOf(targets); };
    logSource.clock = [recorder = QPointer<HistoryRecorder>(&recorder)] {
        return recorder ? recorder->Clock()() : SystemClockMs();
    };
    m_outageLog->SetSource(std::move(logSource));
    // The windows of the table reach back a day at most: that day is read now, on the worker, while the
    // run's own outcomes are counted and kept aside to follow the earlier ones.
    m_stats->BeginSeeding();
    HistoryLoadRequest request;
    request.file = recorder.File();
    request.fromMs = sessionStartMs - StatsWindowSeconds(StatsWindow::OneDay) * 1000;
    request.toMs = sessionStartMs;
    request.earlierStats = true;
    m_seedLoader->Start(std::move(request));
}

std::vector<TargetId> ViewMenu::KeysOf(const std::vector<const HistoryTargetInfo*>& targets) const {
    std::map<HistoryTargetId, TargetId> filed;
    if (m_recorder) {
        for (const auto& [run, stored] : m_recorder->Store().StoredIds()) filed.emplace(stored, run);
    }
    // A target of this run not filed yet (its first row is still being written) will be filed as the live
    // one with its title and address, as the history itself does.
    std::map<std::pair<std::string, std::string>, TargetId> live;
    const TargetList& list = m_targets;
    for (const TargetId id : list.Ids()) {
        live.emplace(std::pair{list.TargetTitle(list.NumberOf(id)), list.AddressOf(id).value_or(std::string())}, id);
    }
    std::vector<TargetId> keys;
    for (const HistoryTargetInfo* target : targets) {
        if (const auto run = filed.find(target->id); run != filed.end()) {
            keys.push_back(run->second);
        } else if (const auto same = live.find({target->title, target->address});
                   !target->deletedMs && same != live.end()) {
            keys.push_back(same->second);
        } else {
            keys.push_back(HistoryOnlyKey(target->id));
        }
    }
    return keys;
}

std::vector<TargetId> ViewMenu::KeysOf(const HistoryLoadResult& result) const {
    std::vector<const HistoryTargetInfo*> targets;
    for (const HistoryLoadTarget& target : result.targets) targets.push_back(&target.info);
    return KeysOf(targets);
}

void ViewMenu::OnSeedRead(HistoryLoadResult& result) {
    std::vector<std::pair<TargetId, std::shared_ptr<TargetStats>>> earlier;
    std::vector<std::pair<TargetId, QString>> historyOnly;
    if (result.end == HistorySpanEnd::Complete) {
        const std::vector<TargetId> keys = KeysOf(result);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            HistoryLoadTarget& target = result.targets[i];
            const TargetId key = keys[i];
            if ((key & kHistoryOnlyKey) != 0) historyOnly.emplace_back(key, QString::fromStdString(target.info.title));
            earlier.emplace_back(key, std::move(target.stats));
        }
    }
    const QString problem = HistoryLoadProblemText(result);
    if (!problem.isEmpty()) m_statsView->SetNote(problem);
    m_stats->Seed(earlier, historyOnly);
    m_stats->AdvanceTo(m_newestSecond);
}

void ViewMenu::OnStatsRangeChosen(int item) {
    if (m_recorder == nullptr) {  // no history to read
        m_statsView->ShowWindowPicked(m_stats->Window());
        return;
    }
    const std::int64_t now = m_recorder->Clock()();
    constexpr std::int64_t kDayMs = 86'400'000;
    if (item == StatsView::kLastWeek) {
        ShowStatsSpan(now - 7 * kDayMs, now);
    } else if (item == StatsView::kLastMonth) {
        ShowStatsSpan(now - 30 * kDayMs, now);
    } else if (const auto span = AskTimeSpan(&m_window, now - kDayMs, now)) {
        ShowStatsSpan(span->first, span->second);
    } else {
        m_statsView->ShowWindowPicked(m_stats->Window());
    }
}

void ViewMenu::ShowStatsSpan(std::int64_t fromMs, std::int64_t toMs) {
    if (m_recorder == nullptr) return;
    // The whole stretch comes from the file, this run's ticks as far as they are written.
    HistoryLoadRequest request;
    request.file = m_recorder->File();
    request.fromMs = fromMs;
    request.toMs = toMs;
    request.summary = true;
    m_statsView->ShowLoading(0);
    m_statsLoader->Start(std::move(request));
}

void ViewMenu::OnStatsSpanRead(const HistoryLoadResult& result) {
    m_statsView->ShowLoading(std::nullopt);
    if (result.end != HistorySpanEnd::Complete) {
        const QString problem = HistoryLoadProblemText(result);
        m_statsView->SetNote(problem);
        m_statsView->ShowWindowPicked(m_stats->Window());
        return;
    }
    std::unordered_map<TargetId, TargetSummary> summaries;
    std::vector<std::pair<TargetId, QString>> historyOnly;
    const std::vector<TargetId> keys = KeysOf(result);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const HistoryLoadTarget& target = result.targets[i];
        const TargetId key = keys[i];
        if ((key & kHistoryOnlyKey) != 0) historyOnly.emplace_back(key, QString::fromStdString(target.info.title));
        summaries.emplace(key, target.summary);
    }
    const QString from = AxisTimeText(WallSecondOfMs(result.request.fromMs), 86400);
    const QString to = AxisTimeText(WallSecondOfMs(result.request.toMs - 1), 86400);
    m_statsView->SetNote(result.fromMinutes
                             ? tr("%1 至 %2，%3 之前由每分钟摘要得出（无中位数，P95 取最差的一分钟）")
                                   .arg(from, to, AxisTimeText(WallSecondOfMs(result.ticksFromMs), 86400))
                             : tr("%1 至 %2，由每秒样本得出").arg(from, to));
    m_stats->SetSnapshot(std::move(summaries), historyOnly);
}

QSize ViewMenu::StatsWantedSize() const {
    // Every column whole, and a row for each target (at least a few, at most some fifty); the screen may
    // cut this, and the table then scrolls.
    const QTableView* table = m_statsView->Table();
    int width = 2 * table->frameWidth() + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    for (int column = 0; column < m_stats->columnCount(); ++column) width += table->columnWidth(column);
    const int rows = std::clamp(m_stats->rowCount(), 8, 50);
    const int height = m_statsView->sizeHint().height() - table->sizeHint().height() + 2 * table->frameWidth() +
                       table->horizontalHeader()->sizeHint().height() +
                       rows * table->verticalHeader()->defaultSectionSize() + 8;
    return {width, height};
}

void ViewMenu::SetColouring(bool on) {
    if (m_style.Enabled() == on && m_colourItem->isChecked() == on) return;
    m_style.SetEnabled(on);
    const QSignalBlocker quiet(m_colourItem);
    m_colourItem->setChecked(on);
    RepaintGrid();
}

void ViewMenu::SetBands(const LatencyBands& bands) {
    m_style.SetBands(bands);
    RepaintGrid();
    ApplyThresholds();
}

void ViewMenu::SetThresholds(const EventThresholds& thresholds) {
    m_thresholds = thresholds;
    ApplyThresholds();
}

void ViewMenu::ApplyThresholds() {
    // New rules end the events going on; the same rules again leave them be.
    const EventRules rules = RulesOf(m_thresholds, m_style.Bands());
    const EventRules& now = m_events.Rules();
    if (rules.outageFailures == now.outageFailures && rules.outageReplies == now.outageReplies &&
        rules.latencyLimitUs == now.latencyLimitUs && rules.latencyWindowTicks == now.latencyWindowTicks) {
        return;
    }
    m_events.SetRules(rules);
}

void ViewMenu::ThresholdsCommand() {
    if (!m_askThresholds) return;
    const std::optional<EventThresholds> chosen = m_askThresholds(m_thresholds);
    if (!chosen || *chosen == m_thresholds) return;
    SetThresholds(*chosen);
    if (m_settingsFile.empty()) return;
    for (;;) {
        std::error_code error;
        if (StoreThresholds(m_settingsFile, m_thresholds, error)) return;
        // The thresholds hold for this run all the same; the user may mend the cause and try again.
        if (!m_tellSaveFailed || !m_tellSaveFailed(SaveFailureText(m_settingsFile, error))) return;
    }
}

void ViewMenu::OnEventsDetected(const std::vector<WatchEvent>& events) {
    const TargetList& targets = m_targets;
    for (const WatchEvent& event : events) {
        OutageLogEntry entry;
        entry.event = event;
        entry.limitUs = m_events.Rules().latencyLimitUs;
        if (event.kind != EventKind::AllFailing) {
            entry.key = event.target;
            // A removed target's end comes after it has gone: its begin has the title and address.
            if (const int number = targets.NumberOf(event.target); number > 0) {
                entry.title = QString::fromStdString(targets.TargetTitle(number));
                entry.address = QString::fromStdString(targets.AddressOf(event.target).value_or(std::string()));
            } else if (const OutageLogEntry* begun = m_outageLog->Model().FindLive(event.id, event.startMs)) {
                entry.title = begun->title;
                entry.address = begun->address;
            }
        }
        m_outageLog->Model().ApplyLive(entry);
    }
}

void ViewMenu::ShowOutageLog() {
    m_outageLog->Reload();
    m_outageLog->Model().RefreshOpen(m_events.OpenEvents(), m_events.LastTickMs());
    m_outageLog->show();
    m_outageLog->raise();
    m_outageLog->activateWindow();
}

std::optional<int> ViewMenu::ShowEventMoment(const WatchEvent& event) {
    // The event with a tenth of its length on either side, a minute at least, so its edges show; one still
    // going from its start on.
    constexpr std::int64_t kMinuteMs = 60'000;
    const std::int64_t endMs = event.endMs.value_or(event.startMs);
    const std::int64_t margin = std::max(kMinuteMs, (endMs - event.startMs) / 10);
    m_plotRangePicked = true;
    m_plotWindow->ShowTimeSpan(event.startMs - margin, endMs + margin);
    RaisePlot();
    // The grid's rows run newest first: the first row no later than the event's start is its row, when it
    // is that second.
    ResultsModel* model = &m_model;
    const std::int64_t second = WallSecondOfMs(event.startMs);
    int low = 0;
    int high = model->rowCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const std::optional<DateTime> when = model->RowTime(middle);
        if (when && when->WallSeconds() > second) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    const std::optional<DateTime> found = low < model->rowCount() ? model->RowTime(low) : std::nullopt;
    if (!found || found->WallSeconds() != second) return std::nullopt;
    ResultsView* view = &m_view;
    view->selectionModel()->select(model->index(low, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(model->index(low, 0), QItemSelectionModel::NoUpdate);
    view->scrollTo(model->index(low, 0));
    return low;
}

void ViewMenu::BandsCommand() {
    QInputDialog ask(&m_window);
    ask.setWindowTitle(tr("着色界限"));
    ask.setLabelText(tr("快与慢的界限，毫秒，以逗号分开，可带小数（如 50,150 或 0.2,0.5）:"));
    ask.setTextValue(QString::fromStdString(LatencyBandsText(m_style.Bands())));
    ask.setOkButtonText(OkCaption());
    ask.setCancelButtonText(CancelCaption());
    if (ask.exec() != QDialog::Accepted) return;
    const QString text = ask.textValue();
    const std::optional<LatencyBands> bands = ParseLatencyBands(text.toStdString());
    if (!bands) {
        QMessageBox::warning(&m_window, tr("着色界限"),
                             tr("“%1”不是两个界限。请写两个毫秒数，最多三位小数，前一个小于后一个，"
                                "例如 50,150 或 0.2,0.5。")
                                 .arg(text));
        return;
    }
    SetBands(*bands);
}

void ViewMenu::RepaintGrid() {
    ResultsModel* model = &m_model;
    if (model->rowCount() > 0 && model->columnCount() > 1) {
        emit model->dataChanged(model->index(0, 1), model->index(model->rowCount() - 1, model->columnCount() - 1),
                                {Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole, Qt::ToolTipRole});
    }
}

void ViewMenu::OnResults(const std::vector<SampleResult>& batch) {
    for (const SampleResult& result : batch) {
        // The statistics and the plot take what the grid took, under its row's second, as the history does.
        const std::optional<DateTime> when = m_model.LandedRowTime(result);
        if (!when) continue;
        const std::int64_t second = when->WallSeconds();
        if (!m_firstResultSecond) m_firstResultSecond = second;
        m_stats->Record(result.target, second, result.outcome);
        m_plotWindow->Plot()->Record(result.target, second, result.outcome);
    }
    // One refresh of the table for all the results that arrive together.
    if (!m_refreshPending) {
        m_refreshPending = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshPending = false;
            m_stats->Refresh();
        });
    }
}

void ViewMenu::OnRowsInserted() {
    const std::optional<DateTime> newest = m_model.Log().RowTime(0);
    if (!newest) return;
    m_newestSecond = std::max(m_newestSecond, newest->WallSeconds());
    // The windows reach back from the newest row, so a paused log keeps its last figures.
    m_stats->AdvanceTo(m_newestSecond);
}

void ViewMenu::SyncTargets() {
    const TargetList& targets = m_targets;
    std::vector<std::pair<TargetId, QString>> rows;
    const std::vector<TargetId> ids = targets.Ids();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        rows.emplace_back(ids[i], QString::fromStdString(targets.TargetTitle(static_cast<int>(i) + 1)));
    }
    m_stats->SetTargets(rows);
    m_plotWindow->SetTargets(rows);
}

void ViewMenu::ShowPlot() {
    // Opened on ten minutes with forty seconds of samples, the plot showed them in its right tenth: until
    // the user picks a range, it opens on the shortest one that holds the whole run, up to ten minutes.
    LatencyPlot* plot = m_plotWindow->Plot();
    if (!m_plotRangePicked && plot->Following() && m_firstResultSecond) {
        constexpr std::int64_t kMinute = 60;
        constexpr std::int64_t kTenMinutes = 600;
        plot->ShowLast(m_newestSecond - *m_firstResultSecond < kMinute ? kMinute : kTenMinutes);
    }
    RaisePlot();
}

void ViewMenu::RaisePlot() {
    m_plotPlace->PlaceBeforeShow();
    m_plotWindow->show();
    m_plotWindow->raise();
    m_plotWindow->activateWindow();
    m_plotWindow->Plot()->setFocus();
}

void ViewMenu::SelectTargetColumn(TargetId id) {
    ResultsView* view = &m_view;
    const ResultsModel* model = &m_model;
    const int column = model->Log().ColumnOf(id);
    if (column < 1) return;
    const int rows = model->rowCount();
    if (rows > 0) {
        const QItemSelection cells(model->index(0, column), model->index(rows - 1, column));
        view->selectionModel()->select(cells, QItemSelectionModel::ClearAndSelect);
        view->selectionModel()->setCurrentIndex(model->index(0, column), QItemSelectionModel::NoUpdate);
        view->scrollTo(model->index(view->rowAt(0) < 0 ? 0 : view->rowAt(0), column));
    } else {
        view->horizontalScrollBar()->setValue(view->horizontalHeader()->sectionPosition(column));
    }
}

QString ViewMenu::SelectedRowsText() const {
    const ResultsView* view = &m_view;
    const ResultsModel* model = &m_model;
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            cells << CellForCopy(model->index(row, column).data(Qt::DisplayRole).toString());
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void ViewMenu::CopySelectedRows() {
    const QString text = SelectedRowsText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void ViewMenu::ShowGridContextMenu(const QPoint& position) {
    QMenu menu(&m_window);
    QAction* copy = menu.addAction(tr("复制所选行(&C)") + QLatin1Char('\t') +
                                   m_copyItem->shortcut().toString(QKeySequence::NativeText));
    copy->setEnabled(m_view.selectionModel()->hasSelection());
    // The path to the target whose column was clicked; the header's own menu keeps its single item.
    const TargetId target = m_model.ColumnTarget(m_view.indexAt(position).column());
    QAction* path = target != 0 ? menu.addAction(UiText(kPathViewCaption)) : nullptr;
    QAction* chosen = menu.exec(m_view.viewport()->mapToGlobal(position));
    if (chosen == nullptr) return;
    if (chosen == copy) CopySelectedRows();
    if (chosen == path) OpenPathView(m_window, m_targets, target);
}

void ViewMenu::RestoreSettings(const std::filesystem::path& file) {
    const std::string on = ReadProfileString(file, kSettingsSection, kColourByLatencyKey, "0");
    const std::string whole = ReadProfileString(file, kSettingsSection, kLatencyBandsKey, "");
    const std::string exact = ReadProfileString(file, kSettingsSection, kLatencyBandsExactKey, "");
    if (const auto stored = StoredLatencyBands(whole, exact)) m_style.SetBands(*stored);
    m_statsPlace->Restore(file);
    m_plotPlace->Restore(file);
    SetColouring(on == "1");
    m_settingsFile = file;
    // The same reading as the prober's --config.
    SetThresholds(EventThresholdsIn(LoadProfile(file).value_or(ProfileDocument())));
}

bool ViewMenu::SaveSettings(const std::filesystem::path& file) const {
    const bool colourSaved =
        WriteProfileString(file, kSettingsSection, kColourByLatencyKey, m_style.Enabled() ? "1" : "0");
    const bool bandsSaved =
        WriteProfileString(file, kSettingsSection, kLatencyBandsKey, WholeLatencyBandsText(m_style.Bands())) &&
        WriteProfileString(file, kSettingsSection, kLatencyBandsExactKey, LatencyBandsText(m_style.Bands()));
    const bool placesSaved = m_statsPlace->Save(file) && m_plotPlace->Save(file);
    std::error_code error;
    const bool thresholdsSaved = StoreThresholds(file, m_thresholds, error);
    return colourSaved && bandsSaved && placesSaved && thresholdsSaved;
}

}  // namespace tarvelin
