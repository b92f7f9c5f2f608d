/*
 * Formats what the prober prints. RowFormatter holds a SampleRowWriter only for csv and jsonl; for
 * text no Impl exists, and Line falls back to TextRowLine. TextColumnsLine names the text columns.
 * SummaryLine turns one TargetSummary into a readable line, and ExitStatusOf derives the exit code
 * from all of them.
 */
#include "cli/probe_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "monitor/results_log.h"
#include "monitor/sample_export.h"
#include "timefmt/format_timestamp.h"

namespace tarvelin {

namespace {

// The titles come in target order, which matches the order of the cells in each TickRow.
std::vector<std::string> TitlesOf(const std::vector<ProberTarget>& targets) {
    std::vector<std::string> titles;
    titles.reserve(targets.size());
    for (const ProberTarget& target : targets) titles.push_back(target.title);
    return titles;
}

}  // namespace

// The export formats are the core's export writer, so a file from the window and a log from the prober
// read the same.
struct RowFormatter::Impl {
    SampleRowWriter writer;
};

// For text, or any other format, m_impl stays empty; Header then returns "" and Line uses
// TextRowLine.
RowFormatter::RowFormatter(OutputFormat format, const std::vector<ProberTarget>& targets) {
    if (format == OutputFormat::Csv) m_impl.reset(new Impl{SampleRowWriter(ExportFormat::Csv, TitlesOf(targets))});
    if (format == OutputFormat::JsonLines) {
        m_impl.reset(new Impl{SampleRowWriter(ExportFormat::JsonLines, TitlesOf(targets))});
    }
}

RowFormatter::~RowFormatter() = default;

std::string RowFormatter::Header() const {
    return m_impl ? m_impl->writer.Header() : std::string();
}

std::string RowFormatter::Line(const TickRow& row) const {
    if (!m_impl) return TextRowLine(row);
    std::string line;
    // When the row carries its moment it is used directly; otherwise the writer works from the
    // local DateTime alone.
    if (row.unixSeconds) {
        m_impl->writer.AppendRow(line, *row.unixSeconds, row.cells);
    } else {
        m_impl->writer.AppendRow(line, row.when, row.cells);
    }
    return line;
}

std::string TextRowLine(const TickRow& row) {
    std::string line = FormatTimestamp(row.when);
    for (const std::optional<ProbeOutcome>& cell : row.cells) {
        line += '\t';
        // A cell still out leaves an empty field between the tabs, so every line keeps the same
        // number of columns.
        if (cell) line += ResultText(cell->Ms());
    }
    line += '\n';
    return line;
}

std::string TextColumnsLine(const std::vector<ProberTarget>& targets) {
    std::string line = "time";
    for (const ProberTarget& target : targets) {
        line += '\t';
        // Tabs, line feeds and carriage returns become blanks, so a title cannot add columns or
        // lines to the header.
        for (const char c : target.title) line += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    return line;
}

namespace {

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string Ms(std::int64_t us) {
    return Fixed(static_cast<double>(us) / 1000.0, 3);
}

}  // namespace

std::string SummaryLine(const std::string& title, const std::string& host, const TargetSummary& summary) {
    std::string line = title;
    if (host != title) line += " (" + host + ")";
    line += ": " + std::to_string(summary.sent) + " sent, " + std::to_string(summary.received) + " received, " +
            Fixed(summary.lossPercent, 1) + "% loss";
    std::string kinds;
    for (const ProbeStatus kind : kFailureKinds) {
        // Only kinds with a nonzero count are shown, with the hyphens in their names turned to
        // spaces and the kinds separated by commas.
        if (const std::int64_t n = summary.failures[FailureIndex(kind)]) {
            std::string name(FailureKindName(kind));
            std::replace(name.begin(), name.end(), '-', ' ');
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + name;
        }
    }
    if (!kinds.empty()) line += " (" + kinds + ")";
    // The round-trip part appears only when all three values are present.
    if (summary.minUs && summary.averageUs && summary.maxUs) {
        line += ", min/avg/max " + Ms(*summary.minUs) + "/" + Ms(*summary.averageUs) + "/" + Ms(*summary.maxUs) + " ms";
    }
    if (summary.jitterUs) line += ", jitter " + Ms(*summary.jitterUs) + " ms";
    line += '\n';
    return line;
}

int ExitStatusOf(const std::vector<TargetSummary>& summaries) {
    // With no summaries, all_of is true and the status is kExitAllAnswered.
    const bool allAnswered = std::all_of(summaries.begin(), summaries.end(),
                                         [](const TargetSummary& summary) { return summary.received > 0; });
    return allAnswered ? kExitAllAnswered : kExitSomeSilent;
}

}  // namespace tarvelin
