// The outage log's events in the history file: the step from a file of the previous schema (a fixture made
// by the program before events were kept), and events that outlive the program, whether it closes, is
// restarted or is killed with kill -9 in the middle of one.
#include <filesystem>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../settings/temp_dir.h"
#include "history/history.h"
#include "history/history_reader.h"
#include "history/history_store.h"
#include "history_test_support.h"

namespace tarvelin {
namespace {

using testing::AddTargets;
using testing::kT0;
using testing::TempDir;
using testing::WriteRow;

const std::filesystem::path kVersion2File =
    std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/history/data/history_v2.sqlite3";

WatchEvent OutageOf(std::uint64_t id, TargetId target, std::int64_t startMs) {
    WatchEvent event;
    event.id = id;
    event.kind = EventKind::Outage;
    event.target = target;
    event.startMs = startMs;
    event.failures[static_cast<std::size_t>(ProbeStatus::Timeout)] = 3;
    return event;
}

WatchEvent Ended(WatchEvent event, std::int64_t endMs, EventEnd end) {
    event.endMs = endMs;
    event.end = end;
    event.failures[static_cast<std::size_t>(ProbeStatus::Unreachable)] = 2;
    return event;
}

std::vector<StoredEvent> EventsIn(const std::filesystem::path& file) {
    HistoryReader reader;
    if (!reader.Open(file)) return {};
    return reader.Events(INT64_MIN, INT64_MAX, 1000);
}

std::optional<std::string> TitleOf(const std::filesystem::path& file, HistoryTargetId id) {
    HistoryReader reader;
    if (!reader.Open(file)) return std::nullopt;
    for (const HistoryTargetInfo& target : reader.Targets()) {
        if (target.id == id) return target.title;
    }
    return std::nullopt;
}

class HistoryEventsTest : public ::testing::Test {
  protected:
    std::filesystem::path File() const { return HistoryFileIn(m_dir.Path()); }
    std::unique_ptr<History> Make() {
        HistoryOptions options;
        options.file = File();
        options.clock = m_clock.Clock();
        return std::make_unique<History>(options);
    }

    TempDir m_dir;
    testing::DrivenClock m_clock;
};

// A file of schema 2 as the program wrote it: every tick, target and summary stays, and it keeps events.
TEST_F(HistoryEventsTest, FileOfSchemaTwo_MigratedKeepingItsSamples_AndKeepsEvents) {
    std::filesystem::copy_file(kVersion2File, File());
    std::int64_t samplesBefore = 0;
    std::int64_t minutesBefore = 0;
    {
        SqliteDb db;
        ASSERT_EQ(db.Open(File(), true), SQLITE_OK);
        ASSERT_EQ(db.QueryInt("PRAGMA user_version"), 2);
        samplesBefore = db.QueryInt("SELECT count(*) FROM samples");
        minutesBefore = db.QueryInt("SELECT count(*) FROM minutes");
    }
    ASSERT_GT(samplesBefore, 0);
    HistoryStore store(File());
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    EXPECT_EQ(store.SampleCount(), samplesBefore);
    std::int64_t row = 0;
    const WatchEvent begun = OutageOf(7, 2, 1767225650000);
    ASSERT_EQ(store.PutEvent(begun, 2, 150000, row), SQLITE_OK);
    ASSERT_NE(row, 0);
    const WatchEvent ended = Ended(begun, 1767225660000, EventEnd::Answered);
    ASSERT_EQ(store.PutEvent(ended, 2, 150000, row), SQLITE_OK);
    store.Close();

    SqliteDb db;
    ASSERT_EQ(db.Open(File(), true), SQLITE_OK);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM samples"), samplesBefore);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM minutes"), minutesBefore);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM results WHERE failure IS NOT NULL") > 0, true);  // the view still reads
    const std::vector<StoredEvent> events = EventsIn(File());
    ASSERT_EQ(events.size(), 1u);  // the end updated the begun row, it did not add one
    EXPECT_EQ(events[0].event.endMs, ended.endMs);
    EXPECT_EQ(events[0].event.end, EventEnd::Answered);
    EXPECT_EQ(events[0].event.failures, ended.failures);
    EXPECT_EQ(events[0].limitUs, 150000);
    EXPECT_EQ(TitleOf(File(), events[0].event.target), "silent");
}

// A new file and a migrated one end with the same events table.
TEST_F(HistoryEventsTest, NewAndMigratedFile_SameEventsSchema) {
    std::filesystem::copy_file(kVersion2File, m_dir.File("old.sqlite3"));
    for (const std::filesystem::path& file : {File(), m_dir.File("old.sqlite3")}) {
        HistoryStore store(file);
        ASSERT_EQ(store.Open().state, HistoryState::Recording);
    }
    const auto schemaOf = [](const std::filesystem::path& file) {
        SqliteDb db;
        if (db.Open(file, true) != SQLITE_OK) return std::string();
        return db.QueryText(
            "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master"
            " WHERE tbl_name='events' ORDER BY name)");
    };
    EXPECT_FALSE(schemaOf(File()).empty());
    EXPECT_EQ(schemaOf(File()), schemaOf(m_dir.File("old.sqlite3")));
}

// Begun and ended in one run, read after a restart: the whole record, under the history's own target, which
// the next run finds again by title and address.
TEST_F(HistoryEventsTest, EventEndedBeforeClose_ReadWholeAfterRestart_UnderTheSameTarget) {
    const WatchEvent begun = OutageOf(1, 2, kT0 + 1000);
    const WatchEvent ended = Ended(begun, kT0 + 5000, EventEnd::Answered);
    {
        auto history = Make();
        AddTargets(*history, 2);
        WriteRow(*history, 1, kT0 + 1000, 2);
        history->RecordEvents({begun}, 150000);
        WriteRow(*history, 2, kT0 + 5000, 2);
        history->RecordEvents({ended}, 150000);
    }
    std::vector<StoredEvent> events = EventsIn(File());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.startMs, begun.startMs);
    EXPECT_EQ(events[0].event.endMs, ended.endMs);
    EXPECT_EQ(events[0].event.end, EventEnd::Answered);
    EXPECT_EQ(TitleOf(File(), events[0].event.target), "title 2");
    {
        auto history = Make();  // a second run, with the same targets
        AddTargets(*history, 2);
        WriteRow(*history, 1, kT0 + 9000, 2);
        history->RecordEvents({OutageOf(1, 2, kT0 + 9000)}, 150000);  // the detector's ids start again
        history->Flush();
        std::vector<StoredEvent> both = EventsIn(File());
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[0].event.startMs, kT0 + 9000);  // the latest first
        EXPECT_FALSE(both[0].event.endMs);
        EXPECT_EQ(both[0].event.target, events[0].event.target);
        EXPECT_EQ(both[1].event.endMs, ended.endMs);  // the earlier run's is untouched
    }
}

// The program ended with an event going (closed without finishing it, or killed): the next run ends it
// "stopped" at the last tick stored, never loses it.
TEST_F(HistoryEventsTest, EventOpenAtClose_EndedStoppedAtLastTickByNextRun) {
    {
        auto history = Make();
        AddTargets(*history, 1);
        WriteRow(*history, 1, kT0 + 1000, 1);
        history->RecordEvents({OutageOf(3, 1, kT0 + 1000)}, 150000);
        WriteRow(*history, 2, kT0 + 2000, 1);
        WriteRow(*history, 3, kT0 + 3000, 1);
    }
    std::vector<StoredEvent> events = EventsIn(File());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].event.endMs);  // unfinished until a run ends it
    {
        auto history = Make();
        history->Flush();
    }
    events = EventsIn(File());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.endMs, kT0 + 3000);
    EXPECT_EQ(events[0].event.end, EventEnd::Stopped);
}

// kill -9 while an event goes on: the file holds it, open; the next run ends it at the last tick stored,
// and an event of its own begun meanwhile stays open.
TEST_F(HistoryEventsTest, KilledDuringAnEvent_EventKeptOpen_NextRunEndsItAtLastTick) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        auto history = Make();
        AddTargets(*history, 2);
        WriteRow(*history, 1, kT0 + 1000, 2);
        history->RecordEvents({OutageOf(5, 1, kT0 + 1000)}, 150000);
        WriteRow(*history, 2, kT0 + 2000, 2);
        history->Flush();
        const char ready = 'y';
        if (::write(pipeEnds[1], &ready, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(pipeEnds[1]);
    char ready = 0;
    ASSERT_EQ(::read(pipeEnds[0], &ready, 1), 1);
    ::close(pipeEnds[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    std::vector<StoredEvent> events = EventsIn(File());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event.startMs, kT0 + 1000);
    EXPECT_FALSE(events[0].event.endMs);

    auto history = Make();
    AddTargets(*history, 2);
    WriteRow(*history, 1, kT0 + 60000, 2);
    history->RecordEvents({OutageOf(5, 2, kT0 + 60000)}, 150000);
    history->Flush();
    WriteRow(*history, 2, kT0 + 61000, 2);  // a write after reopening leaves this run's event open
    history->Flush();
    events = EventsIn(File());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].event.endMs);
    EXPECT_EQ(events[1].event.endMs, kT0 + 2000);
    EXPECT_EQ(events[1].event.end, EventEnd::Stopped);
    EXPECT_EQ(testing::IntegrityCheck(File()), "ok");
}

// Clearing the history takes its events; an event still going is filed whole when it ends.
TEST_F(HistoryEventsTest, ClearDuringAnEvent_OldEventsGo_TheEndFilesTheWholeEvent) {
    auto history = Make();
    AddTargets(*history, 1);
    WriteRow(*history, 1, kT0 + 1000, 1);
    history->RecordEvents({Ended(OutageOf(1, 1, kT0), kT0 + 1000, EventEnd::Answered), OutageOf(2, 1, kT0 + 1000)},
                          150000);
    history->Flush();
    ASSERT_EQ(EventsIn(File()).size(), 2u);
    history->Clear();
    history->Flush();
    EXPECT_TRUE(EventsIn(File()).empty());
    // New events take the emptied table's first rows, where the cleared ones were.
    WriteRow(*history, 2, kT0 + 2000, 1);
    history->RecordEvents({OutageOf(3, 1, kT0 + 2000), OutageOf(4, 1, kT0 + 3000)}, 150000);
    WriteRow(*history, 3, kT0 + 4000, 1);
    history->RecordEvents({Ended(OutageOf(2, 1, kT0 + 1000), kT0 + 4000, EventEnd::Answered)}, 150000);
    history->Flush();
    const std::vector<StoredEvent> events = EventsIn(File());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event.startMs, kT0 + 3000);
    EXPECT_FALSE(events[0].event.endMs);
    EXPECT_EQ(events[1].event.startMs, kT0 + 2000);
    EXPECT_FALSE(events[1].event.endMs);
    EXPECT_EQ(events[2].event.startMs, kT0 + 1000);
    EXPECT_EQ(events[2].event.endMs, kT0 + 4000);
}

// Events go with the ticks of their time: one that ended before the oldest tick kept goes, one that ended
// later stays, and one still going is never dropped.
TEST_F(HistoryEventsTest, Retention_DropsEventsEndedBeforeTheOldestTickKept) {
    constexpr std::int64_t kDay = testing::kDay;
    HistoryStore store(File());
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    HistoryTargetId target = 0;
    ASSERT_EQ(store.FindOrAddTarget("t", "a", kT0, {}, target), SQLITE_OK);
    std::int64_t layout = 0;
    const std::vector<HistoryTargetId> targets = {target};
    ASSERT_EQ(store.LayoutOf(targets, layout), SQLITE_OK);
    const std::vector<CellCode> cells = {kNoAnswerCode};
    for (int day = 0; day <= 40; ++day) ASSERT_EQ(store.InsertSample(kT0 + day * kDay, layout, cells), SQLITE_OK);
    const std::pair<std::int64_t, std::optional<std::int64_t>> spans[] = {
        {kT0 + 4 * kDay, kT0 + 5 * kDay}, {kT0 + 19 * kDay, kT0 + 20 * kDay}, {kT0 + kDay, std::nullopt}};
    for (const auto& [start, end] : spans) {
        WatchEvent event = OutageOf(1, 1, start);
        if (end) event = Ended(event, *end, EventEnd::Answered);
        std::int64_t row = 0;
        ASSERT_EQ(store.PutEvent(event, target, 150000, row), SQLITE_OK);
    }
    HistoryRetention retention;
    retention.fullResolutionDays = 30;
    ASSERT_EQ(store.ApplyRetention(kT0 + 40 * kDay, retention), SQLITE_OK);
    ASSERT_EQ(store.SampleCount(), 31);  // days 10 to 40
    store.Close();
    const std::vector<StoredEvent> events = EventsIn(File());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event.startMs, kT0 + 19 * kDay);
    EXPECT_EQ(events[1].event.startMs, kT0 + kDay);
    EXPECT_FALSE(events[1].event.endMs);
}

}  // namespace
}  // namespace tarvelin
