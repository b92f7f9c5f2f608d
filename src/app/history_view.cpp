/*
 * Reads a stretch of the history file and folds it, per target, into tracks, earlier statistics
 * and a summary that merges full-resolution ticks with per-minute summaries. LoadHistory drives
 * ReadHistorySpan through a sink whose row and minute callbacks feed one Building per target, then
 * orders the targets by id and attaches their stored info. HistoryLoader runs each LoadHistory on
 * its own thread, cancels older reads when a new one starts, and posts progress and results back
 * to its own thread queued, dropping those of superseded generations. The rest converts times to
 * wall seconds and asks the user for a time span.
 */
#include "app/history_view.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/dialog_buttons.h"
#include "history/minute_summary.h"
#include "timefmt/date_time.h"

namespace tarvelin {

namespace {

// The offset from UTC changes only on a quarter hour, so one conversion serves every tick of one.
class WallSeconds {
  public:
    std::int64_t Of(std::int64_t unixMs) {
        // Floor division: -1 ms falls in second -1, not 0, so times before the epoch land in the
        // right second.
        const std::int64_t second = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
        // Also floored: second -1 gives quarter (-1 - 899) / 900 = -1.
        const std::int64_t quarter = second >= 0 ? second / 900 : (second - 899) / 900;
        if (quarter != m_quarter) {
            m_quarter = quarter;
            // The offset is taken once at the quarter's first second; for quarter 2 it is
            // WallSecondOfMs(1,800,000) minus 1,800, and it is reused for every second up to
            // 2,699.
            m_offset = WallSecondOfMs(quarter * 900 * 1000) - quarter * 900;
        }
        return second + m_offset;
    }

  private:
    // No real time reaches this quarter, so the first call always computes an offset.
    std::int64_t m_quarter = INT64_MIN;
    std::int64_t m_offset = 0;
};

// State for one target while the span is read; the tick stats and the minute tallies feed only the
// summary.
struct Building {
    HistoryLoadTarget target;
    std::unique_ptr<TargetStats> summaryStats;  // the stretch's ticks, for the summary
    MinuteTally minutes;                        // the stretch's summaries, for the summary
    bool any = false;
};

}  // namespace

// Falls back to the UTC second when the local conversion gives nothing, so callers always get a
// number.
std::int64_t WallSecondOfMs(std::int64_t unixMs) {
    const std::int64_t second = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    const std::optional<DateTime> local = DateTime::LocalOf(second);
    return local ? local->WallSeconds() : second;
}

void MinuteTally::Add(const MinuteSummary& minute) {
    ++minutes;
    sent += minute.sent;
    received += minute.received;
    // A minute with sends but no replies counts toward sent and received only, so min, max and p95
    // stay empty until a minute with replies arrives.
    if (minute.received == 0) return;
    // Weighted by replies: an average of 20,000 µs over 30 replies adds 600,000, so the combined
    // average later divides by total replies.
    sumUs += minute.averageUs * minute.received;
    minUs = minUs ? std::min(*minUs, minute.minUs) : minute.minUs;
    maxUs = maxUs ? std::max(*maxUs, minute.maxUs) : minute.maxUs;
    // No more than 5 % of any minute lie above its p95, so none above the worst one's either.
    p95Us = p95Us ? std::max(*p95Us, minute.p95Us) : minute.p95Us;
}

TargetSummary CombineSummaries(const TargetSummary& ticks, const MinuteTally& minutes) {
    // With no minutes, the tick summary comes back as is, median and jitter included.
    if (minutes.minutes == 0) return ticks;
    TargetSummary combined = ticks;
    // The tick sum is rebuilt from its average: 10 replies averaging 5,000 µs add 50,000 to the
    // minutes' sum.
    const std::int64_t sumUs = (ticks.averageUs ? *ticks.averageUs * ticks.received : 0) + minutes.sumUs;
    combined.sent += minutes.sent;
    combined.received += minutes.received;
    // A summary keeps no kind of failure; the grid shows them all as no answer.
    combined.failures[FailureIndex(ProbeStatus::Timeout)] += minutes.sent - minutes.received;
    const auto merge = [](std::optional<std::int64_t> a, std::optional<std::int64_t> b, bool larger) {
        if (!a || !b) return a ? a : b;
        return std::optional<std::int64_t>(larger ? std::max(*a, *b) : std::min(*a, *b));
    };
    combined.minUs = merge(ticks.minUs, minutes.minUs, false);
    combined.maxUs = merge(ticks.maxUs, minutes.maxUs, true);
    combined.p95Us = merge(ticks.p95Us, minutes.p95Us, true);
    // For example, 120 sent and 114 received gives 6 lost, or 5.0 %; nothing sent gives 0.
    combined.lossPercent = combined.sent > 0 ? 100.0 * static_cast<double>(combined.sent - combined.received) /
                                                   static_cast<double>(combined.sent)
                                             : 0;
    combined.averageUs = combined.received > 0 ? std::optional<std::int64_t>(sumUs / combined.received) : std::nullopt;
    // Summaries cannot supply a median, so a merged one is left empty.
    combined.medianUs.reset();
    // Jitter comes from ticks alone and is kept only when some tick got a reply.
    if (ticks.received == 0) combined.jitterUs.reset();
    return combined;
}

HistoryLoadResult LoadHistory(const HistoryLoadRequest& request, const std::atomic<bool>& cancel,
                              const std::function<void(double done)>& progress) {
    HistoryLoadResult result;
    result.request = request;
    std::unordered_map<HistoryTargetId, Building> building;
    std::vector<HistoryTargetId> order;
    // Creates a target's Building the first time its id is seen, records that order, and allocates
    // stats only for what the request asks for.
    const auto slot = [&](HistoryTargetId id) -> Building& {
        auto [at, added] = building.try_emplace(id);
        if (added) {
            order.push_back(id);
            at->second.target.info.id = id;
            if (request.earlierStats) at->second.target.stats = std::make_shared<TargetStats>();
            if (request.summary) at->second.summaryStats = std::make_unique<TargetStats>();
        }
        at->second.any = true;
        return at->second;
    };
    WallSeconds wall;
    // A row's layout is shared by many rows: its targets' places are looked up once.
    const std::vector<HistoryTargetId>* lastLayout = nullptr;
    std::vector<Building*> places;
    HistorySpanSink sink;
    sink.onProgress = progress;
    sink.onRow = [&](const HistoryRow& row) {
        // The layout is compared by pointer, not by content, so only a new shared list rebuilds
        // places; the Building pointers stay valid as building grows, because unordered_map does
        // not move its elements.
        if (row.targets.get() != lastLayout) {
            lastLayout = row.targets.get();
            places.clear();
            for (const HistoryTargetId id : *row.targets) places.push_back(&slot(id));
        }
        const std::int64_t second = wall.Of(row.timeMs);
        // Cells beyond the layout, and layout entries beyond the cells, are skipped.
        for (std::size_t i = 0; i < row.cells.size() && i < places.size(); ++i) {
            // An empty cell was never sampled (a target added mid-row, a row cut short): not a failure.
            const std::optional<ProbeOutcome> outcome = DecodeCell(row.cells[i]);
            if (!outcome) continue;
            Building& target = *places[i];
            if (request.tracks) target.target.track.Add(second, *outcome);
            if (target.target.stats) target.target.stats->AddEarlier(second, *outcome);
            if (target.summaryStats) target.summaryStats->Add(second, *outcome);
        }
    };
    sink.onMinute = [&](const HistoryMinute& minute) {
        // Any minute at all marks the result as drawing partly on summaries.
        result.fromMinutes = true;
        // The minute index times kMinuteMs gives the minute's start in ms, which then becomes its
        // wall second.
        const std::int64_t second = wall.Of(minute.minute * kMinuteMs);
        for (const MinuteSummary& summary : minute.summaries) {
            // A minute with nothing sent stands for no sample and creates no target.
            if (summary.sent == 0) continue;
            Building& target = slot(summary.target);
            if (request.tracks) {
                // The minute's fastest and slowest draw its band; a loss marks it as failing.
                if (summary.received > 0) {
                    target.target.track.Add(second, ProbeOutcome::RoundTripOf(summary.minUs));
                    target.target.track.Add(second, ProbeOutcome::RoundTripOf(summary.maxUs));
                }
                if (summary.received < summary.sent) {
                    target.target.track.Add(second, ProbeOutcome::Failed(ProbeStatus::Timeout));
                }
            }
            if (request.summary) target.minutes.Add(summary);
        }
    };
    const HistorySpanResult span = ReadHistorySpan(request.file, request.fromMs, request.toMs, sink, cancel);
    result.end = span.end;
    result.error = span.error;
    result.ticksFromMs = span.ticksFromMs;
    // An incomplete read returns with no targets; end and error tell the caller why.
    if (span.end != HistorySpanEnd::Complete) return result;
    std::unordered_map<HistoryTargetId, const HistoryTargetInfo*> infos;
    for (const HistoryTargetInfo& info : span.targets) infos.emplace(info.id, &info);
    // Targets come out sorted by history id, whatever order the rows and minutes met them in.
    std::sort(order.begin(), order.end());
    for (const HistoryTargetId id : order) {
        Building& target = building.at(id);
        // A target met in rows or minutes but missing from span.targets keeps only its id.
        if (const auto info = infos.find(id); info != infos.end()) target.target.info = *info->second;
        if (target.summaryStats) {
            target.target.summary =
                CombineSummaries(target.summaryStats->Summary(StatsWindow::SinceStart), target.minutes);
        }
        result.targets.push_back(std::move(target.target));
    }
    return result;
}

HistoryLoader::HistoryLoader(QObject* parent) : QObject(parent) {}

// All jobs are flagged before any is joined, so they wind down together rather than one after
// another.
HistoryLoader::~HistoryLoader() {
    for (const auto& job : m_jobs) job->cancel = true;
    for (const auto& job : m_jobs) job->thread.join();
}

// Joins only the threads that have set done; done is set after their last post, so each join waits
// little more than the thread's exit.
void HistoryLoader::JoinDone() {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

// Only sets flags; the threads are joined later by JoinDone or the destructor.
void HistoryLoader::Cancel() {
    for (const auto& job : m_jobs) job->cancel = true;
}

void HistoryLoader::Start(HistoryLoadRequest request) {
    Cancel();
    JoinDone();
    // Each start bumps the generation, so posts from earlier jobs are ignored, and m_busy stays
    // set until the newest job's result arrives.
    const int generation = ++m_generation;
    m_busy = true;
    auto job = std::make_unique<Job>();
    // The raw pointer stays valid for the thread's whole life, because a job is erased only after
    // its thread has been joined.
    Job* self = job.get();
    // Only values cross: the request in, progress as a number and the result as a shared value out, each
    // through a queued call that is dropped with this object and ignored once a newer read has started.
    job->thread = std::thread([this, self, generation, request = std::move(request)] {
        int shown = -1;
        const auto progress = [&](double done) {
            // Posts only when the whole percent changes: 0.123 and 0.128 both give 12, so only one
            // post goes out.
            const int percent = static_cast<int>(done * 100);
            if (percent == shown) return;
            shown = percent;
            QMetaObject::invokeMethod(
                this,
                [this, generation, percent] {
                    if (generation == m_generation) emit Progress(percent);
                },
                Qt::QueuedConnection);
        };
        auto result = std::make_shared<HistoryLoadResult>(LoadHistory(request, self->cancel, progress));
        QMetaObject::invokeMethod(
            this,
            [this, generation, result] {
                // The finishing thread may not have set done yet at this point, in which case a
                // later call joins it.
                JoinDone();
                if (generation != m_generation) return;
                m_busy = false;
                emit Finished(result);
            },
            Qt::QueuedConnection);
        // Set last, after the final post, so JoinDone never joins a thread that still has work to
        // post.
        self->done = true;
    });
    m_jobs.push_back(std::move(job));
}

QString HistoryLoadProblemText(const HistoryLoadResult& result) {
    // Only a failed read gets words; any other end returns empty.
    if (result.end != HistorySpanEnd::Failed) return {};
    return HistoryLoader::tr(
               "无法读取历史记录文件 %1（%2）。曲线和统计只显示本次运行的样本；"
               "请确保该文件可以读取，然后重新选择时段。")
        .arg(QString::fromStdString(result.request.file.string()), QString::fromStdString(result.error));
}

// Edits both ends in local time, swaps them when they are reversed, and returns a half-open span
// in ms.
std::optional<std::pair<std::int64_t, std::int64_t>> AskTimeSpan(QWidget* parent, std::int64_t fromMs,
                                                                 std::int64_t toMs) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("TimeSpanDialog"));
    dialog.setWindowTitle(HistoryLoader::tr("选择时段"));
    auto* from = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(fromMs), &dialog);
    from->setObjectName(QStringLiteral("SpanFrom"));
    auto* to = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(toMs), &dialog);
    to->setObjectName(QStringLiteral("SpanTo"));
    for (QDateTimeEdit* edit : {from, to}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    auto* form = new QFormLayout(&dialog);
    form->addRow(HistoryLoader::tr("从(&F):"), from);
    form->addRow(HistoryLoader::tr("到(&T):"), to);
    auto* buttons = OkCancelButtons(&dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    std::int64_t first = from->dateTime().toMSecsSinceEpoch();
    std::int64_t last = to->dateTime().toMSecsSinceEpoch();
    // For example, from 10:00:05 to 10:00:00 becomes 10:00:00 to 10:00:05.
    if (last < first) std::swap(first, last);
    // "to" names a second the stretch includes.
    return std::pair{first, last + 1000};
}

}  // namespace tarvelin
