#include "cli/probe_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/probe_metrics.h"
#include "monitor/results_log.h"
#include "monitor/sample_export.h"
#include "timefmt/format_timestamp.h"

namespace tarvelin {

namespace {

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
        if (cell) line += ResultText(cell->Ms());
    }
    line += '\n';
    return line;
}

std::string TextColumnsLine(const std::vector<ProberTarget>& targets) {
    std::string line = "time";
    for (const ProberTarget& target : targets) {
        line += '\t';
        for (const char c : target.title) line += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    return line;
}

void TargetSummary::Add(const ProbeOutcome& outcome) {
    ++m_sent;
    if (outcome.status != ProbeStatus::RoundTrip) {
        ++m_failures[static_cast<std::size_t>(outcome.status) % std::size(m_failures)];
        return;
    }
    const std::int64_t us = outcome.roundTripUs;
    m_minUs = m_received == 0 ? us : std::min(m_minUs, us);
    m_maxUs = m_received == 0 ? us : std::max(m_maxUs, us);
    m_sumUs += static_cast<double>(us);
    ++m_received;
    if (m_lastUs) {
        m_jitterSumUs += static_cast<double>(us > *m_lastUs ? us - *m_lastUs : *m_lastUs - us);
        ++m_jitterCount;
    }
    m_lastUs = us;
}

std::uint64_t TargetSummary::Failures(ProbeStatus status) const {
    return status == ProbeStatus::RoundTrip ? 0 : m_failures[static_cast<std::size_t>(status) % std::size(m_failures)];
}

double TargetSummary::LossPercent() const {
    if (m_sent == 0) return 0;
    return 100.0 * static_cast<double>(m_sent - m_received) / static_cast<double>(m_sent);
}

std::optional<std::int64_t> TargetSummary::MinUs() const {
    return m_received ? std::optional(m_minUs) : std::nullopt;
}

std::optional<std::int64_t> TargetSummary::MaxUs() const {
    return m_received ? std::optional(m_maxUs) : std::nullopt;
}

std::optional<double> TargetSummary::AverageUs() const {
    return m_received ? std::optional(m_sumUs / static_cast<double>(m_received)) : std::nullopt;
}

std::optional<double> TargetSummary::JitterUs() const {
    return m_jitterCount ? std::optional(m_jitterSumUs / static_cast<double>(m_jitterCount)) : std::nullopt;
}

namespace {

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string Ms(double us) {
    return Fixed(us / 1000.0, 3);
}

}  // namespace

std::string SummaryLine(const std::string& title, const std::string& host, const TargetSummary& summary) {
    std::string line = title;
    if (host != title) line += " (" + host + ")";
    line += ": " + std::to_string(summary.Sent()) + " sent, " + std::to_string(summary.Received()) + " received, " +
            Fixed(summary.LossPercent(), 1) + "% loss";
    std::string kinds;
    for (const ProbeStatus kind : kFailureKinds) {
        if (const std::uint64_t n = summary.Failures(kind)) {
            std::string name(FailureKindName(kind));
            std::replace(name.begin(), name.end(), '_', ' ');
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + name;
        }
    }
    if (!kinds.empty()) line += " (" + kinds + ")";
    if (summary.Received()) {
        line += ", min/avg/max " + Ms(static_cast<double>(*summary.MinUs())) + "/" + Ms(*summary.AverageUs()) + "/" +
                Ms(static_cast<double>(*summary.MaxUs())) + " ms";
    }
    if (summary.JitterUs()) line += ", jitter " + Ms(*summary.JitterUs()) + " ms";
    line += '\n';
    return line;
}

int ExitStatusOf(const std::vector<TargetSummary>& summaries) {
    const bool allAnswered = std::all_of(summaries.begin(), summaries.end(),
                                         [](const TargetSummary& summary) { return summary.Received() > 0; });
    return allAnswered ? kExitAllAnswered : kExitSomeSilent;
}

}  // namespace tarvelin
