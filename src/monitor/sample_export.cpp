/*
 * Writes probe samples as CSV or JSON Lines. SampleRowWriter formats the header and each row from
 * a span of cells. ExportStreamToFile pulls rows from a callback and writes them in chunks of
 * about a megabyte to a temporary file beside the target. It flushes that file to disk and renames
 * it over the target only once every row is written. On cancellation, a read error or a write
 * failure it returns early, and ExportFile's destructor deletes the temporary, so the target is
 * never partly rewritten. ExportToFile adapts a source of indexed rows into such a stream.
 */
#include "monitor/sample_export.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "monitor/utf8.h"
#include "timefmt/iso_time.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tarvelin {

namespace {

// The buffer is written out once it reaches this size. The reserve adds 4096 bytes so the last row
// that crosses the mark seldom reallocates.
constexpr std::size_t kFlushBytes = 1 << 20;
// The progress callback is asked once per this many rows, and can cancel only at those points.
constexpr std::size_t kProgressRows = 4096;

// Left-pads with zeros up to width. For example, 7 with width 3 gives "007".
void AppendInteger(std::string& out, long long value, int width = 0) {
    std::array<char, 24> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    (void)error;  // 24 characters hold any long long
    const auto length = static_cast<int>(end - digits.data());
    for (int i = length; i < width; ++i) out += '0';
    out.append(digits.data(), end);
}

// For example, 12345 us gives "12.345" and 5 us gives "0.005". Negative values are written as
// "0.000".
void AppendMilliseconds(std::string& out, std::int64_t us) {
    if (us < 0) us = 0;
    AppendInteger(out, us / 1000);
    out += '.';
    AppendInteger(out, us % 1000, 3);
}

// ISO 8601 with the offset; nothing for a moment outside the years a DateTime holds.
void AppendTime(std::string& out, std::int64_t unixSeconds) {
    if (const std::optional<std::string> text = IsoLocalTime(unixSeconds)) out += *text;
}

// An empty cell appends nothing, which leaves an empty CSV field.
void AppendCell(std::string& out, const ExportCell& cell) {
    if (!cell) return;
    if (cell->status == ProbeStatus::RoundTrip) {
        AppendMilliseconds(out, cell->roundTripUs);
    } else {
        out += FailureKindName(cell->status);
    }
}

// The text as valid UTF-8: each byte outside a valid sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    // A byte of length 1 at or above 0x80 starts no sequence that Utf8CharLength accepts. Bytes
    // below 0x80 and whole valid sequences are copied as they are.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8CharLength(text, i);
        if (length == 1 && static_cast<unsigned char>(text[i]) >= 0x80) {
            valid += "\xEF\xBF\xBD";
        } else {
            valid.append(text.substr(i, length));
        }
        i += length;
    }
    return valid;
}

// RFC 4180: a field holding a comma, a quote or a line break is quoted, its quotes doubled. A spreadsheet
// runs a cell that begins with one of these as a formula (OWASP, "CSV Injection"): an apostrophe in front
// makes it text, and the spreadsheet does not show the apostrophe.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

}  // namespace

// The apostrophe is inserted before the quoting check. So "=1+1" becomes '=1+1, "a,b" becomes
// "a,b" inside quotes, and a field starting with \r gets both the apostrophe and the quotes.
std::string CsvField(std::string_view text) {
    std::string valid = ValidUtf8(text);
    if (!valid.empty() && kFormulaStarts.find(valid.front()) != std::string_view::npos) valid.insert(0, 1, '\'');
    if (valid.find_first_of(",\"\r\n") == std::string::npos) return valid;
    std::string quoted = "\"";
    for (const char c : valid) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string JsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : ValidUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            quoted += "\\u00";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

namespace {

std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A name for the temporary that no other export in this or another process picks at the same time.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const long long process = _getpid();
#else
    const long long process = getpid();
#endif
    std::filesystem::path temporary = target;
    temporary += ".export-" + std::to_string(process) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    return temporary;
}

// fflush hands the stdio buffer to the system, and fsync or _commit pushes it to the disk. This
// happens before the rename, so the renamed file already holds its data.
bool FlushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// A temporary file that becomes the target only through Commit. Its lifecycle is Open, then any
// number of Writes, then Commit. Destruction without a successful Commit removes the temporary.
class ExportFile {
  public:
    explicit ExportFile(std::filesystem::path target)
        : m_target(std::move(target)), m_temporary(TemporaryBeside(m_target)) {}
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    ~ExportFile() { Abandon(); }

    bool Open() {
        // "x": never write into a file that is already there.
        m_file = std::fopen(m_temporary.string().c_str(), "wbx");
        if (!m_file) m_error = errno;
        return m_file != nullptr;
    }

    bool Write(std::string_view bytes) {
        if (bytes.empty()) return true;
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size()) return true;
        m_error = errno;
        return false;
    }

    // The file is closed even when the flush failed, and the flush's errno is kept in preference
    // to the close's. The rename replaces any existing target.
    bool Commit() {
        const bool flushed = FlushToDisk(m_file);
        if (!flushed) m_error = errno;
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (flushed && !closed) m_error = errno;
        if (!flushed || !closed) return false;
        std::error_code error;
        std::filesystem::rename(m_temporary, m_target, error);
        if (error) {
            m_error = error.value();
            return false;
        }
        m_committed = true;
        return true;
    }

    // After a failed Commit m_file is already null, but the temporary is still removed.
    void Abandon() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
        if (!m_committed) {
            std::error_code ignored;
            std::filesystem::remove(m_temporary, ignored);
        }
    }

    int Error() const { return m_error; }

  private:
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::FILE* m_file = nullptr;
    bool m_committed = false;
    int m_error = 0;
};

}  // namespace

std::string ExportCellText(const ExportCell& cell) {
    std::string text;
    AppendCell(text, cell);
    return text;
}

SampleRowWriter::SampleRowWriter(ExportFormat format, std::vector<std::string> titles)
    : m_format(format), m_titles(std::move(titles)) {
    // Each title's JSON fragment is built once here rather than for every row.
    if (m_format == ExportFormat::JsonLines) {
        m_jsonTitles.reserve(m_titles.size());
        for (const std::string& title : m_titles) m_jsonTitles.push_back("\"title\":" + JsonString(title));
    }
}

// JSON Lines has no header. CSV lines end in CRLF.
std::string SampleRowWriter::Header() const {
    if (m_format != ExportFormat::Csv) return {};
    std::string header = "time";
    for (const std::string& title : m_titles) {
        header += ',';
        header += CsvField(title);
    }
    header += "\r\n";
    return header;
}

void SampleRowWriter::AppendRow(std::string& out, const DateTime& when, std::span<const ExportCell> cells) const {
    AppendRow(out, UnixSecondsOfLocal(when), cells);
}

// Missing cells at the end of the span read as empty, and cells beyond the titles are ignored.
// When AppendTime writes nothing, the CSV time field is empty and the JSON one is "".
void SampleRowWriter::AppendRow(std::string& out, std::int64_t unixSeconds, std::span<const ExportCell> cells) const {
    const auto cellAt = [&](std::size_t k) -> const ExportCell& {
        static const ExportCell kEmpty;
        return k < cells.size() ? cells[k] : kEmpty;
    };
    if (m_format == ExportFormat::Csv) {
        AppendTime(out, unixSeconds);
        for (std::size_t k = 0; k < m_titles.size(); ++k) {
            out += ',';
            AppendCell(out, cellAt(k));
        }
        out += "\r\n";
        return;
    }
    out += "{\"time\":\"";
    AppendTime(out, unixSeconds);
    out += "\",\"cells\":[";
    for (std::size_t k = 0; k < m_jsonTitles.size(); ++k) {
        if (k > 0) out += ',';
        out += '{';
        out += m_jsonTitles[k];
        const ExportCell& cell = cellAt(k);
        // A JSON cell carries "ms" for a round trip, "failure" with the kind's name otherwise, and
        // only its title when empty.
        if (cell && cell->status == ProbeStatus::RoundTrip) {
            out += ",\"ms\":";
            AppendMilliseconds(out, cell->roundTripUs);
        } else if (cell) {
            out += ",\"failure\":\"";
            out += FailureKindName(cell->status);
            out += '"';
        }
        out += '}';
    }
    out += "]}\n";
}

ExportStatus ExportToFile(const std::string& path, ExportFormat format, const std::vector<std::string>& titles,
                          std::size_t rowCount, const ExportRowSource& rowAt, const ExportProgress& progress) {
    std::size_t next = 0;
    std::optional<std::int64_t> previous;
    DateTime when = DateTime::FromWallSeconds(0);
    // Rows are read strictly in index order into the one reused DateTime. From the second row on,
    // the previous row's seconds are passed to UnixSecondsOfLocal along with the local time.
    const ExportRowStream stream = [&](ExportRow& row, std::string&) {
        if (next == rowCount) return false;
        rowAt(next++, when, row.cells);
        row.unixSeconds = previous ? UnixSecondsOfLocal(when, *previous) : UnixSecondsOfLocal(when);
        previous = row.unixSeconds;
        return true;
    };
    return ExportStreamToFile(path, format, titles, rowCount, stream, progress);
}

ExportStatus ExportStreamToFile(const std::string& path, ExportFormat format, const std::vector<std::string>& titles,
                                std::size_t expectedRows, const ExportRowStream& next, const ExportProgress& progress) {
    ExportStatus status;
    const auto failed = [&](int error) {
        status.error = "Could not write \"" + path + "\": " + SystemReason(error) +
                       ". Choose a folder you may write to, with free space, and export again.";
        return status;
    };
    ExportFile file{std::filesystem::path(path)};
    if (!file.Open()) return failed(file.Error());

    const SampleRowWriter writer(format, titles);
    std::string buffer = writer.Header();
    buffer.reserve(kFlushBytes + 4096);
    ExportRow row;
    std::string readError;
    for (std::size_t i = 0;; ++i) {
        // Progress is asked before each block of rows is read, with the count capped at
        // expectedRows in case the stream yields more. Cancelling returns without Commit, so the
        // temporary is removed.
        if (progress && i % kProgressRows == 0 && !progress(std::min(i, expectedRows), expectedRows)) {
            status.cancelled = true;
            return status;
        }
        // Resetting the cells to empty on every row keeps values from the previous row from
        // leaking into a stream that fills only some cells.
        row.cells.assign(titles.size(), std::nullopt);
        if (!next(row, readError)) break;
        writer.AppendRow(buffer, row.unixSeconds, row.cells);
        if (buffer.size() >= kFlushBytes) {
            if (!file.Write(buffer)) return failed(file.Error());
            buffer.clear();
        }
    }
    // A stream reports a read error by filling readError and returning false. That error is
    // returned in place of a system reason and nothing is committed.
    if (!readError.empty()) {
        status.error = std::move(readError);
        return status;
    }
    if (!file.Write(buffer) || !file.Commit()) return failed(file.Error());
    // A final call reports completion after the rename.
    if (progress) progress(expectedRows, expectedRows);
    status.ok = true;
    return status;
}

// Uses the same temporary-then-rename path for a text that is already complete.
ExportStatus ExportTextToFile(const std::string& path, std::string_view text) {
    ExportStatus status;
    ExportFile file{std::filesystem::path(path)};
    if (!file.Open() || !file.Write(text) || !file.Commit()) {
        status.error = "Could not write \"" + path + "\": " + SystemReason(file.Error()) +
                       ". Choose a folder you may write to, with free space, and export again.";
        return status;
    }
    status.ok = true;
    return status;
}

}  // namespace tarvelin
