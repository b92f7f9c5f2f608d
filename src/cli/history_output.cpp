/*
 * Writes one time range of a history file to out as CSV or JSON lines. Rows go into a buffer that
 * is written out each time it reaches kFlushBytes. Any failure is told on err as one line and
 * returns kExitUsage. A failed write stops the reading at once. A read error comes after the rows
 * read before it have been written.
 */
#include "cli/history_output.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "cli/probe_report.h"
#include "history/history_export.h"
#include "monitor/sample_export.h"

namespace tarvelin {

namespace {

// 64 KiB: a buffer at or past this is written and cleared, so memory stays near this size (plus
// one row) whatever the range.
constexpr std::size_t kFlushBytes = 1 << 16;

int Refuse(std::FILE* err, const std::string& reason) {
    std::fprintf(err, "tarvelin-probe: %s\n", reason.c_str());
    return kExitUsage;
}

bool Put(std::FILE* out, const std::string& text) {
    return text.empty() || std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

int WriteHistoryRange(const ProberOptions& options, std::FILE* out, std::FILE* err) {
    const std::string& file = *options.historyFile;
    HistoryRangeExport range;
    // An unset bound becomes the widest int64 value, so without --from or --to the range runs from
    // the first tick or to the last.
    const std::int64_t fromMs = options.fromMs.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t toMs = options.toMs.value_or(std::numeric_limits<std::int64_t>::max());
    if (!range.Open(file, fromMs, toMs)) {
        if (range.Problem() == HistoryExportProblem::NoFile) {
            return Refuse(err, "there is no history file '" + file + "': give the path of a history.sqlite3");
        }
        return Refuse(err, "cannot read the history file '" + file + "' (" + range.Detail() +
                               "): check that it is a Tarvelin history and that you may read it");
    }
    const SampleRowWriter writer(
        options.format == OutputFormat::JsonLines ? ExportFormat::JsonLines : ExportFormat::Csv, range.Titles());
    std::string buffer = writer.Header();
    ExportRow row;
    std::string readError;
    bool written = true;
    while (written && range.Next(row, readError)) {
        writer.AppendRow(buffer, row.unixSeconds, row.cells);
        if (buffer.size() >= kFlushBytes) {
            written = Put(out, buffer);
            buffer.clear();
        }
    }
    // The rest of the buffer is written even after a read error, so the rows read before it still
    // reach out.
    written = written && Put(out, buffer) && std::fflush(out) == 0;
    if (!written) {
        // The loop stops as soon as a write fails, so errno comes from that write or from the
        // flush.
        return Refuse(err, "cannot write the rows (" + std::error_code(errno, std::generic_category()).message() + ")");
    }
    // Tested only after the write succeeds, so a failed write is the one reason told when both
    // happen.
    if (!readError.empty()) {
        return Refuse(err, "the history file '" + file + "' could not be read to the end (" + range.Detail() +
                               "); the rows before that were written");
    }
    return 0;
}

}  // namespace tarvelin
