// The history file straight through HistoryStore on a real file: its schema, version and migration, who may
// read it, and what its check at opening takes for damage.
#include "history/history_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../settings/temp_dir.h"
#include "history/history_reader.h"

namespace tarvelin {
namespace {

using testing::TempDir;

TEST(HistoryStore, NewFile_CurrentSchemaInWalMode) {
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    EXPECT_EQ(store.Open().state, HistoryState::Recording);
    store.Close();
    SqliteDb db;
    ASSERT_EQ(db.Open(dir.File(kHistoryFileName), true), SQLITE_OK);
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(db.QueryText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.QueryInt("PRAGMA auto_vacuum"), 2);  // incremental
    for (const char* table : {"targets", "layouts", "samples", "minutes"}) {
        EXPECT_EQ(db.QueryInt((std::string("SELECT count(*) FROM sqlite_master WHERE name='") + table + "'").c_str()),
                  1)
            << table;
    }
}

// An empty SQLite file (version 0, as a crash right after creation leaves it) is migrated, not refused.
TEST(HistoryStore, FileAtVersionZero_MigratedToCurrent) {
    TempDir dir;
    {
        SqliteDb db;
        ASSERT_EQ(db.Open(dir.File(kHistoryFileName), false), SQLITE_OK);
        ASSERT_EQ(db.Exec("PRAGMA journal_mode=WAL"), SQLITE_OK);
    }
    HistoryStore store(dir.File(kHistoryFileName));
    EXPECT_EQ(store.Open().state, HistoryState::Recording);
    std::int64_t layout = 0;
    HistoryTargetId target = 0;
    ASSERT_EQ(store.Begin(), SQLITE_OK);
    ASSERT_EQ(store.FindOrAddTarget("t", "a", 5, {}, target), SQLITE_OK);
    const std::vector<HistoryTargetId> targets = {target};
    ASSERT_EQ(store.LayoutOf(targets, layout), SQLITE_OK);
    const std::vector<CellCode> cells = {kNoAnswerCode};
    ASSERT_EQ(store.InsertSample(1000, layout, cells), SQLITE_OK);
    ASSERT_EQ(store.Commit(), SQLITE_OK);
    EXPECT_EQ(store.SampleCount(), 1);
}

// Same title and address across runs: one target. Two such targets in one run stay two.
TEST(HistoryStore, SameTitleAndAddress_SameTargetUnlessAlreadyTaken) {
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    HistoryTargetId first = 0, again = 0, twin = 0;
    ASSERT_EQ(store.FindOrAddTarget("t", "a", 1, {}, first), SQLITE_OK);
    ASSERT_EQ(store.FindOrAddTarget("t", "a", 2, {}, again), SQLITE_OK);
    const std::vector<HistoryTargetId> taken = {first};
    ASSERT_EQ(store.FindOrAddTarget("t", "a", 3, taken, twin), SQLITE_OK);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, twin);
    ASSERT_EQ(store.MarkTargetDeleted(first, 9), SQLITE_OK);
    HistoryTargetId afterDeletion = 0;
    ASSERT_EQ(store.FindOrAddTarget("t", "a", 10, taken, afterDeletion), SQLITE_OK);
    EXPECT_EQ(afterDeletion, twin);
}

// A clock set back must not overwrite the tick already stored at that time.
TEST(HistoryStore, TwoTicksAtOneTime_BothKept) {
    TempDir dir;
    HistoryStore store(dir.File(kHistoryFileName));
    ASSERT_EQ(store.Open().state, HistoryState::Recording);
    const std::vector<CellCode> cells = {1};
    ASSERT_EQ(store.InsertSample(5000, 1, cells), SQLITE_OK);
    ASSERT_EQ(store.InsertSample(5000, 1, cells), SQLITE_OK);
    EXPECT_EQ(store.SampleCount(), 2);
}

// Which hosts a user watches is the user's own business: the history, its journal files and its lock are
// readable by their owner alone, whatever the umask, and files an earlier version left open to others are
// narrowed when the history opens them.
TEST(HistoryStore, FilesOfTheHistory_OwnerOnly) {
    struct Case {
        const char* name;
        bool leftOpenBefore;  // an earlier version made the files 0644
    };
    const Case cases[] = {{"new history", false}, {"files left open to others", true}};
    const mode_t umaskBefore = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path file = dir.File(kHistoryFileName);
        const std::string lock = file.string() + ".lock";
        if (c.leftOpenBefore) {
            {
                HistoryStore store(file);
                ASSERT_EQ(store.Open().state, HistoryState::Recording);
                ASSERT_EQ(store.InsertSample(1000, 1, std::vector<CellCode>{1}), SQLITE_OK);
            }
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
        }
        HistoryStore store(file);
        ASSERT_EQ(store.Open().state, HistoryState::Recording);
        ASSERT_EQ(store.Begin(), SQLITE_OK);
        ASSERT_EQ(store.InsertSample(5000, 1, std::vector<CellCode>{1}), SQLITE_OK);
        ASSERT_EQ(store.Commit(), SQLITE_OK);
        // While it is open the -wal and -shm files exist; SQLite made them with the main file's mode.
        for (const std::string& name : {file.string(), file.string() + "-wal", file.string() + "-shm", lock}) {
            struct stat status {};
            ASSERT_EQ(::stat(name.c_str(), &status), 0) << name;
            EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
        }
    }
    ::umask(umaskBefore);
}

// A check that cannot run says nothing about the file: only damage the check finds moves a history aside.
// Here another process holds the lock on the file's shared memory that SQLite takes while it sets that
// memory up, so the check, the first read to need it (the file was in rollback-journal mode, as another
// SQLite tool may leave it), gets SQLITE_BUSY.
TEST(HistoryStore, CheckCannotRun_FileStaysInPlace) {
    TempDir dir;
    const std::filesystem::path file = dir.File(kHistoryFileName);
    {
        HistoryStore store(file);
        ASSERT_EQ(store.Open().state, HistoryState::Recording);
        ASSERT_EQ(store.Begin(), SQLITE_OK);
        for (int s = 0; s < 50; ++s) ASSERT_EQ(store.InsertSample(s * 1000, 1, std::vector<CellCode>{1}), SQLITE_OK);
        ASSERT_EQ(store.Commit(), SQLITE_OK);
    }
    {
        SqliteDb db;
        ASSERT_EQ(db.Open(file, false), SQLITE_OK);
        ASSERT_EQ(db.QueryText("PRAGMA journal_mode=DELETE"), "delete");
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open((file.string() + "-shm").c_str(), O_RDWR | O_CREAT, 0600);
        // SQLite's unix VFS: the byte after the eight wal-index locks, taken exclusively while the shared
        // memory is being set up.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 128;
        lock.l_len = 1;
        const char result = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &result, 1);
        ::pause();
        ::_exit(0);
    }
    char locked = 0;
    const bool told = ::read(ready[0], &locked, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    HistoryStatus status;
    if (locked == 'y') {
        HistoryStore store(file);
        status = store.Open();
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(told);
    ASSERT_EQ(locked, 'y');
    EXPECT_EQ(status.state, HistoryState::InUse) << status.detail;
    EXPECT_TRUE(status.movedAside.empty());
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().string().find(".damaged"), std::string::npos) << entry.path();
    }
    HistoryStore store(file);
    EXPECT_EQ(store.Open().state, HistoryState::Recording);
    EXPECT_EQ(store.SampleCount(), 50);
}

TEST(HistoryReader, NoFile_OpenFailsWithoutCreatingOne) {
    TempDir dir;
    HistoryReader reader;
    EXPECT_FALSE(reader.Open(dir.File(kHistoryFileName)));
    EXPECT_FALSE(std::filesystem::exists(dir.File(kHistoryFileName)));
}

}  // namespace
}  // namespace tarvelin
