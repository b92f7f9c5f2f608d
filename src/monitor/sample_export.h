// Export of sampled rows as CSV (RFC 4180) or JSON Lines, for the window's export command, the headless
// prober's output and the export of a range of the history. SampleRowWriter streams the text row by row;
// ExportToFile and ExportStreamToFile write a whole file all or nothing. Plain functions and a value type
// over their arguments: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/probe_outcome.h"
#include "timefmt/date_time.h"

namespace tarvelin {

enum class ExportFormat { Csv, JsonLines };

// One cell: empty when it holds no result (the probe was still out, or the target did not exist yet).
using ExportCell = std::optional<ProbeOutcome>;

// A round trip in milliseconds with three decimals ("37.125", "0.016"); a failure by its kind ("timeout",
// "unreachable", "name-not-found", "send-failed", "not-permitted"); "" for an empty cell.
std::string ExportCellText(const ExportCell& cell);

// A JSON string literal with its quotes, valid UTF-8 whatever the text holds (a stray byte becomes U+FFFD).
std::string JsonString(std::string_view text);
// A CSV field, valid UTF-8, quoted when it must be, with an apostrophe in front of a text a spreadsheet
// would run as a formula (see SampleRowWriter).
std::string CsvField(std::string_view text);

// CSV: a header row "time,<title>,..." then one row per tick, lines ending in CRLF. JSON Lines: no header;
// one object per tick, e.g.
//   {"time":"2026-12-12T16:05:03+01:00","cells":[{"title":"A","ms":37.125},{"title":"B","failure":"timeout"},{"title":"C"}]}
// The time is ISO 8601: the tick's local time with its offset from UTC, so a file read elsewhere, or one
// that spans the hour the clocks go back, still names each moment. Titles are written as valid UTF-8
// whatever they hold: a byte outside any UTF-8 sequence becomes U+FFFD. A CSV title that begins with =, +,
// -, @, a tab or a carriage return gets an apostrophe in front, so that a spreadsheet shows it as text
// instead of running it as a formula.
class SampleRowWriter {
  public:
    SampleRowWriter(ExportFormat format, std::vector<std::string> titles);

    std::string Header() const;  // "" for JSON Lines
    // Appends one whole line, with its line end. Cells past the titles are left out; missing ones are empty.
    // The tick is a moment (seconds since 1970 UTC), or a local time, which stands for the moment
    // UnixSecondsOfLocal gives (timefmt/iso_time.h).
    void AppendRow(std::string& out, std::int64_t unixSeconds, std::span<const ExportCell> cells) const;
    void AppendRow(std::string& out, const DateTime& when, std::span<const ExportCell> cells) const;

  private:
    ExportFormat m_format;
    std::vector<std::string> m_titles;
    std::vector<std::string> m_jsonTitles;  // each already quoted and escaped, as `"title":"..."`
};

struct ExportStatus {
    bool ok = false;
    bool cancelled = false;
    std::string error;  // when neither ok nor cancelled: a sentence naming the file and the system's reason
};

// Fills row i of an export (0 = the first row written) into when and cells.
using ExportRowSource = std::function<void(std::size_t i, DateTime& when, std::vector<ExportCell>& cells)>;
// Told how far the export is; returning false cancels it.
using ExportProgress = std::function<bool(std::size_t done, std::size_t total)>;

// Writes rowCount rows into a new file beside path, flushes it to the disk and renames it over path. On an
// error or a cancel nothing is left behind: no temporary, and a file already at path keeps its content.
// Consecutive rows that show the same local time (where the clocks go back) are taken as the moments
// nearest each other.
ExportStatus ExportToFile(const std::string& path, ExportFormat format, const std::vector<std::string>& titles,
                          std::size_t rowCount, const ExportRowSource& rowAt, const ExportProgress& progress = {});

// One row of a streamed export: its tick, as a moment, and one cell per title (missing ones are empty).
struct ExportRow {
    std::int64_t unixSeconds = 0;
    std::vector<ExportCell> cells;
};
// Fills the next row; false when none is left. When the rows end early because they could not be read,
// it also sets error to a sentence that says so, and the export fails with it.
using ExportRowStream = std::function<bool(ExportRow& row, std::string& error)>;

// As ExportToFile, for rows read one after the other (from the history, say) whose number is known only
// roughly: expectedRows is for progress alone.
ExportStatus ExportStreamToFile(const std::string& path, ExportFormat format, const std::vector<std::string>& titles,
                                std::size_t expectedRows, const ExportRowStream& next,
                                const ExportProgress& progress = {});

// Writes text as the whole of a new file at path, all or nothing, as ExportToFile does.
ExportStatus ExportTextToFile(const std::string& path, std::string_view text);

}  // namespace tarvelin
