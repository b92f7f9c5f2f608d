// A thin owner of an SQLite connection and its prepared statements, so that every handle is closed on
// every path. Not thread-safe: a connection belongs to one thread at a time (the history opens one for its
// writer thread and one per reader).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvelin {

class SqliteStatement;

class SqliteDb {
  public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // An SQLite result code (SQLITE_OK on success). readOnly opens an existing file without writing;
    // otherwise the file is created when missing, and it and its journal files are its owner's alone.
    int Open(const std::filesystem::path& file, bool readOnly);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    int Exec(const char* sql);
    // The first column of the first row of sql as an integer; fallback when there is no row or it fails.
    std::int64_t QueryInt(const char* sql, std::int64_t fallback = -1);
    std::string QueryText(const char* sql);
    std::string ErrorText() const;  // the connection's last error message
    std::int64_t LastInsertId() const;
    // A statement prepared once and kept until the connection closes, for the ones run on every tick:
    // preparing them anew each time was most of what filing a tick of a few targets cost. Handed out reset,
    // its bindings cleared; valid until the next Close or Open. One that failed to prepare is tried again.
    SqliteStatement& Cached(std::string_view sql);

    sqlite3* Handle() const { return m_db; }

  private:
    sqlite3* m_db = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> m_cached;
};

class SqliteStatement {
  public:
    SqliteStatement(const SqliteDb& db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    int PrepareResult() const { return m_prepareResult; }
    SqliteStatement& Bind(int index, std::int64_t value);
    SqliteStatement& BindNull(int index);
    SqliteStatement& Bind(int index, std::string_view text);
    SqliteStatement& BindBlob(int index, std::span<const std::uint8_t> bytes);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Runs to the end, then resets for the next use; SQLITE_DONE or an error code.
    int Run();
    void Reset();

    std::int64_t ColumnInt(int index) const;
    bool ColumnIsNull(int index) const;
    std::string ColumnText(int index) const;
    std::span<const std::uint8_t> ColumnBlob(int index) const;  // valid until the next Step or Reset

  private:
    sqlite3_stmt* m_statement = nullptr;
    int m_prepareResult = 0;
};

// The primary result code of an extended one.
inline int PrimaryCode(int code) {
    return code & 0xFF;
}

}  // namespace tarvelin
