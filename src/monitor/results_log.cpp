/*
 * Keeps the results grid as rows named by growing serials, where row 0 is always the newest
 * (serial m_nextSerial - 1). The time column comes from m_stamps and is formatted on demand unless
 * m_editedLabels holds a replacement. Each target column keeps one CellCode per row from its own
 * firstSerial on, in a BlockArray. A text that no code can represent is marked kOtherText and kept
 * in the column's otherTexts map. Results find their column through a lazily rebuilt target index.
 * DropOldestRows trims every array from the front and hands back the texts it drops.
 */
#include "monitor/results_log.h"

#include <algorithm>
#include <charconv>

#include "monitor/cell_code.h"
#include "timefmt/format_timestamp.h"

namespace tarvelin {

namespace {

// The two-byte cell codes of monitor/cell_code.h, under the short names this file has always used.
constexpr CellCode kEmpty = kEmptyCode;
constexpr CellCode kNoAnswer = kNoAnswerCode;
constexpr CellCode kOtherText = kOtherTextCode;

CellCode CodeOfOutcome(const ProbeOutcome& outcome) {
    return EncodeCell(outcome);
}

std::optional<ProbeOutcome> OutcomeOfCode(CellCode code) {
    return DecodeCell(code);
}

// The code of whole milliseconds when it gives them back exactly; nothing for a value the scale rounds.
std::optional<CellCode> CodeOfMs(int ms) {
    if (ms < 0) return kNoAnswer;
    const CellCode code = CodeOfRoundTrip(std::int64_t{ms} * 1000);
    if (RoundTripOfCode(code) != std::int64_t{ms} * 1000) return std::nullopt;
    return code;
}

// The code of a text exactly as ResultText would write it; nothing for any other text.
std::optional<CellCode> CodeOfText(std::string_view text) {
    if (text.empty()) return kEmpty;
    if (text == kNoAnswerText) return kNoAnswer;
    if (text.size() < 3 || !text.ends_with("ms")) return std::nullopt;
    const std::string_view digits = text.substr(0, text.size() - 2);
    // Only the digits ResultText writes: no sign, no leading zero.
    if (digits.front() < '0' || digits.front() > '9' || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    int ms = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return CodeOfMs(ms);
}

// An empty code and a code that decodes to no outcome both give "". Any other code gives exactly
// the text ResultText writes, so CodeOfText would map it back to the same code.
std::string DecodedText(CellCode code) {
    if (code == kEmpty) return {};
    const std::optional<ProbeOutcome> outcome = OutcomeOfCode(code);
    return outcome ? ResultText(*outcome) : std::string();
}

}  // namespace

// Rows from firstSerial on hold one code per row. InsertTopRow pushes a cell to every column, so
// cells.Size() equals m_nextSerial - firstSerial.
struct ResultsLog::Column {
    std::string caption;
    TargetId target;
    // The column holds cells from this row on; older rows had no such column and show it empty, which
    // makes appending a column cost nothing however many rows there are.
    RowSerial firstSerial;
    detail::BlockArray<CellCode, kBlockRows> cells;  // index serial - firstSerial
    // Texts for cells coded kOtherText, and any non-empty text written to rows older than
    // firstSerial.
    std::unordered_map<RowSerial, std::string> otherTexts;

    // A serial past the stored cells also reads as kEmpty.
    CellCode Code(RowSerial serial) const {
        if (serial < firstSerial) return otherTexts.contains(serial) ? kOtherText : kEmpty;
        const auto index = static_cast<std::size_t>(serial - firstSerial);
        return index < cells.Size() ? cells[index] : kEmpty;
    }
    // The caller must pass a serial below m_nextSerial, because cells is indexed without a bounds
    // check.
    void Set(RowSerial serial, CellCode code, std::string_view text) {
        if (serial < firstSerial) {
            // Rows older than the column have no cells of it; the rare text written there is kept aside.
            SetOlder(serial, code, text);
            return;
        }
        cells[static_cast<std::size_t>(serial - firstSerial)] = code;
        if (code == kOtherText) {
            otherTexts[serial] = std::string(text);
        } else if (!otherTexts.empty()) {
            otherTexts.erase(serial);
        }
    }
    void SetOlder(RowSerial serial, CellCode code, std::string_view text) {
        if (code == kEmpty) {
            otherTexts.erase(serial);
        } else {
            // Such a row has no cell to hold a code, so even a plain result is stored as its
            // decoded text.
            otherTexts[serial] = code == kOtherText ? std::string(text) : DecodedText(code);
        }
    }
};

std::string ResultText(int ms) {
    if (ms < 0) return std::string(kNoAnswerText);
    return std::to_string(ms) + "ms";
}

std::string ResultText(const ProbeOutcome& outcome) {
    return ResultText(outcome.Ms());
}

ResultsLog::ResultsLog() = default;
ResultsLog::~ResultsLog() = default;

int ResultsLog::RowCount() const {
    return static_cast<int>(m_nextSerial - m_firstSerial);
}

int ResultsLog::ColumnCount() const {
    // One more than the number of target columns, for the time column at index 0.
    return static_cast<int>(m_columns.size()) + 1;
}

void ResultsLog::AppendColumn(std::string caption, TargetId target) {
    auto column = std::make_unique<Column>();
    column->caption = std::move(caption);
    column->target = target;
    // The column starts at the next row to be inserted. With m_nextSerial at 11, rows 1 to 10 read
    // it as empty and its first cell arrives with row 11.
    column->firstSerial = m_nextSerial;
    m_columns.push_back(std::move(column));
    // The target index is rebuilt on the next ColumnOf.
    m_columnIndexValid = false;
}

bool ResultsLog::DeleteColumn(int column) {
    if (!HasTargetColumn(column)) return false;
    // Grid column 1 is m_columns[0], so the later columns each shift one place to the left.
    m_columns.erase(m_columns.begin() + (column - 1));
    m_columnIndexValid = false;
    return true;
}

RowSerial ResultsLog::InsertTopRow(const DateTime& when) {
    m_stamps.PushBack(when.WallSeconds());
    // Keeps each column's cell count in step with the rows.
    for (auto& column : m_columns) column->cells.PushBack(kEmpty);
    return m_nextSerial++;
}

bool ResultsLog::SetCellText(int row, int column, std::string_view text) {
    if (!HasRow(row) || column < 0 || column >= ColumnCount()) return false;
    const RowSerial serial = SerialOf(row);
    if (column == 0) {
        m_editedLabels[serial] = std::string(text);
        return true;
    }
    Column& target = *m_columns[static_cast<std::size_t>(column - 1)];
    // A text that CodeOfText cannot encode exactly is kept verbatim under kOtherText.
    target.Set(serial, CodeOfText(text).value_or(kOtherText), text);
    return true;
}

std::optional<CellPlace> ResultsLog::SetResult(RowSerial row, TargetId target, int ms) {
    const std::optional<int> rowIndex = RowOf(row);
    const int columnIndex = ColumnOf(target);
    if (!rowIndex || columnIndex < 0) return std::nullopt;
    Column& column = *m_columns[static_cast<std::size_t>(columnIndex - 1)];
    const std::optional<CellCode> code = CodeOfMs(ms);
    // The text is only built when no code represents ms, for example when the scale rounds the
    // value.
    const std::string text = code ? std::string() : ResultText(ms);
    column.Set(row, code.value_or(kOtherText), text);
    return CellPlace{*rowIndex, columnIndex};
}

std::optional<CellPlace> ResultsLog::SetResult(RowSerial row, TargetId target, const ProbeOutcome& outcome) {
    const std::optional<int> rowIndex = RowOf(row);
    const int columnIndex = ColumnOf(target);
    if (!rowIndex || columnIndex < 0) return std::nullopt;
    m_columns[static_cast<std::size_t>(columnIndex - 1)]->Set(row, CodeOfOutcome(outcome), {});
    return CellPlace{*rowIndex, columnIndex};
}

std::optional<ProbeOutcome> ResultsLog::CellOutcome(int row, int column) const {
    if (!HasRow(row) || !HasTargetColumn(column)) return std::nullopt;
    return OutcomeOfCode(m_columns[static_cast<std::size_t>(column - 1)]->Code(SerialOf(row)));
}

void ResultsLog::Clear() {
    // Advancing m_firstSerial rather than resetting it means results still arriving for the old
    // serials get nothing from RowOf and are dropped.
    m_firstSerial = m_nextSerial;
    m_stamps.Clear();
    m_editedLabels.clear();
    m_columns.clear();
    m_columnIndexValid = false;
}

std::vector<ResultsLog::DroppedText> ResultsLog::DropOldestRows(int count) {
    std::vector<DroppedText> texts;
    if (count <= 0) return texts;
    // With serials 1 to 10 held and count 3, newFirst is 4. A count of 50 is capped at 11, which
    // empties the log.
    const RowSerial newFirst = std::min(m_firstSerial + count, m_nextSerial);
    for (auto it = m_editedLabels.begin(); it != m_editedLabels.end();) {
        if (it->first < newFirst) {
            texts.push_back({it->first, 0, std::move(it->second)});
            it = m_editedLabels.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        Column& column = *m_columns[i];
        for (auto it = column.otherTexts.begin(); it != column.otherTexts.end();) {
            if (it->first < newFirst) {
                // Older than the column (kept aside) or a cell of kind "other text": neither has a code.
                texts.push_back({it->first, static_cast<int>(i) + 1, std::move(it->second)});
                it = column.otherTexts.erase(it);
            } else {
                ++it;
            }
        }
        // A column created after newFirst has no cells to drop. For one with firstSerial 2, the
        // first two cells go.
        if (column.firstSerial < newFirst) {
            column.cells.DropFront(static_cast<std::size_t>(newFirst - column.firstSerial));
            column.firstSerial = newFirst;
        }
    }
    m_stamps.DropFront(static_cast<std::size_t>(newFirst - m_firstSerial));
    m_firstSerial = newFirst;
    return texts;
}

std::string ResultsLog::CellText(int row, int column) const {
    if (!HasRow(row) || column < 0 || column >= ColumnCount()) return {};
    const RowSerial serial = SerialOf(row);
    if (column == 0) return LabelText(serial);
    const Column& target = *m_columns[static_cast<std::size_t>(column - 1)];
    const CellCode code = target.Code(serial);
    // Code returns kOtherText only when otherTexts holds the serial, so at() finds it.
    return code == kOtherText ? target.otherTexts.at(serial) : DecodedText(code);
}

std::string ResultsLog::ColumnCaption(int column) const {
    if (column == 0) return std::string(kTimeCaption);
    return HasTargetColumn(column) ? m_columns[static_cast<std::size_t>(column - 1)]->caption : std::string();
}

TargetId ResultsLog::ColumnTarget(int column) const {
    return HasTargetColumn(column) ? m_columns[static_cast<std::size_t>(column - 1)]->target : 0;
}

int ResultsLog::ColumnOf(TargetId target) const {
    if (target == 0) return -1;
    // Every result asks this; a thousand columns searched one by one would cost more than the rest.
    if (!m_columnIndexValid) {
        m_columnIndex.clear();
        // Walking from the last column down lets the first column of a duplicated target overwrite
        // the others. With target 7 in columns 2 and 5, the index maps it to 2.
        for (std::size_t i = m_columns.size(); i-- > 0;) m_columnIndex[m_columns[i]->target] = static_cast<int>(i) + 1;
        m_columnIndexValid = true;
    }
    const auto found = m_columnIndex.find(target);
    return found == m_columnIndex.end() ? -1 : found->second;
}

std::optional<int> ResultsLog::RowOf(RowSerial serial) const {
    if (serial < m_firstSerial || serial >= m_nextSerial) return std::nullopt;
    // With serials 1 to 10 held, serial 10 is row 0 and serial 1 is row 9.
    return static_cast<int>(m_nextSerial - 1 - serial);
}

RowSerial ResultsLog::SerialOf(int row) const {
    return HasRow(row) ? m_nextSerial - 1 - row : 0;
}

std::optional<DateTime> ResultsLog::RowTime(int row) const {
    if (!HasRow(row)) return std::nullopt;
    // Index into m_stamps, counted from the oldest held row.
    return DateTime::FromWallSeconds(m_stamps[static_cast<std::size_t>(SerialOf(row) - m_firstSerial)]);
}

std::size_t ResultsLog::StorageBytes() const {
    std::size_t bytes = m_stamps.StorageBytes();
    for (const auto& column : m_columns) bytes += column->cells.StorageBytes();
    return bytes;
}

std::string ResultsLog::LabelText(RowSerial serial) const {
    if (const auto edited = m_editedLabels.find(serial); edited != m_editedLabels.end()) return edited->second;
    // Formatted when shown rather than stored: the default template gives the same text at any later
    // moment, and a row then costs eight bytes instead of a string.
    const DateTime when = DateTime::FromWallSeconds(m_stamps[static_cast<std::size_t>(serial - m_firstSerial)]);
    return FormatTimestamp(when);
}

}  // namespace tarvelin
