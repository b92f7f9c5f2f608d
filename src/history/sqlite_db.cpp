/*
 * Wraps an SQLite connection and its statements so every handle is finalised or closed on every
 * path. A writable Open first makes the file and any existing journal files owner-only, then opens
 * with extended result codes. Each SqliteStatement prepares on construction and keeps the prepare
 * result, so Step on a failed prepare returns that error instead of using a null handle. Cached
 * keeps one statement per SQL text in the connection's map, resetting it on reuse, and Close drops
 * those statements before closing the connection.
 */
#include "history/sqlite_db.h"

#include <sqlite3.h>

#include "history/private_file.h"

namespace tarvelin {

SqliteDb::~SqliteDb() {
    Close();
}

int SqliteDb::Open(const std::filesystem::path& file, bool readOnly) {
    // Opening an already open object closes it first, dropping its cached statements.
    Close();
    if (!readOnly) {
        // SQLite makes a new database file 0644 less the umask, and its -wal, -shm and -journal files with
        // the main file's mode: a main file made private first keeps them all private.
        KeepPrivate(file, true);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::filesystem::path journal = file;
            journal += suffix;
            // With create false a journal file that is missing stays missing.
            KeepPrivate(journal, false);
        }
    }
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const std::u8string utf8 = file.u8string();
    // The path's UTF-8 form is copied byte for byte into a char string for sqlite3_open_v2.
    const std::string name(utf8.begin(), utf8.end());
    const int result = sqlite3_open_v2(name.c_str(), &m_db, flags, nullptr);
    if (result != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails; Close releases it and leaves
        // m_db null.
        Close();
        return result;
    }
    sqlite3_extended_result_codes(m_db, 1);
    return SQLITE_OK;
}

void SqliteDb::Close() {
    m_cached.clear();  // finalised before the connection they belong to
    if (m_db == nullptr) return;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

int SqliteDb::Exec(const char* sql) {
    if (m_db == nullptr) return SQLITE_MISUSE;
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

std::int64_t SqliteDb::QueryInt(const char* sql, std::int64_t fallback) {
    SqliteStatement statement(*this, sql);
    // A NULL first column also yields fallback, not 0.
    if (statement.PrepareResult() != SQLITE_OK || statement.Step() != SQLITE_ROW) return fallback;
    return statement.ColumnIsNull(0) ? fallback : statement.ColumnInt(0);
}

std::string SqliteDb::QueryText(const char* sql) {
    SqliteStatement statement(*this, sql);
    // An empty string stands for no row, a failure and a NULL value alike.
    if (statement.PrepareResult() != SQLITE_OK || statement.Step() != SQLITE_ROW) return {};
    return statement.ColumnText(0);
}

SqliteStatement& SqliteDb::Cached(std::string_view sql) {
    auto found = m_cached.find(sql);
    if (found == m_cached.end()) {
        // The transparent std::less<> lets find take the string_view directly; the key is copied
        // only when the entry is new.
        found = m_cached.emplace(std::string(sql), nullptr).first;
    } else if (found->second->PrepareResult() == SQLITE_OK) {
        found->second->Reset();
        return *found->second;
    }
    // A statement whose earlier prepare failed falls through to here, and replacing the pointer
    // finalises it.
    found->second = std::make_unique<SqliteStatement>(*this, sql);
    return *found->second;
}

std::string SqliteDb::ErrorText() const {
    return m_db == nullptr ? std::string("not open") : std::string(sqlite3_errmsg(m_db));
}

std::int64_t SqliteDb::LastInsertId() const {
    return m_db == nullptr ? 0 : sqlite3_last_insert_rowid(m_db);
}

SqliteStatement::SqliteStatement(const SqliteDb& db, std::string_view sql) {
    if (db.Handle() == nullptr) {
        m_prepareResult = SQLITE_MISUSE;
        return;
    }
    // The explicit byte length lets sql be a view that is not null-terminated.
    m_prepareResult = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
    sqlite3_bind_null(m_statement, index);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement& SqliteStatement::BindBlob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const std::uint8_t kNothing = 0;
    sqlite3_bind_blob(m_statement, index, bytes.empty() ? &kNothing : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

int SqliteStatement::Step() {
    // A statement that failed to prepare reports its prepare error on every Step.
    if (m_statement == nullptr) return m_prepareResult == SQLITE_OK ? SQLITE_MISUSE : m_prepareResult;
    return sqlite3_step(m_statement);
}

int SqliteStatement::Run() {
    int result = Step();
    while (result == SQLITE_ROW) result = Step();
    // Reset runs even after an error, so the statement is ready for its next use.
    Reset();
    return result;
}

void SqliteStatement::Reset() {
    if (m_statement == nullptr) return;
    sqlite3_reset(m_statement);
    // Clearing bindings means a parameter left unbound on the next use reads as NULL, not as the
    // previous value.
    sqlite3_clear_bindings(m_statement);
}

std::int64_t SqliteStatement::ColumnInt(int index) const {
    return sqlite3_column_int64(m_statement, index);
}

bool SqliteStatement::ColumnIsNull(int index) const {
    return sqlite3_column_type(m_statement, index) == SQLITE_NULL;
}

std::string SqliteStatement::ColumnText(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index));
    return text == nullptr ? std::string()
                           : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, index)));
}

std::span<const std::uint8_t> SqliteStatement::ColumnBlob(int index) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, index));
    const int size = sqlite3_column_bytes(m_statement, index);
    // A NULL or zero-length blob gives an empty span, which DecodePathHops reads as a path of no
    // hops.
    if (bytes == nullptr || size <= 0) return {};
    return {bytes, static_cast<std::size_t>(size)};
}

}  // namespace tarvelin
