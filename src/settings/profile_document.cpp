/*
 * Holds a profile file as one decoded text buffer that nothing changes after FromBytes, so every
 * offset stored elsewhere stays valid. A lookup finds a section by scanning lines once and caches
 * it in m_sections. The section's key lines get an open-addressing table on first use. Set never
 * edits the buffer: it records new text for an existing line in m_replaced, or a new line in the
 * section's added list. ToBytes merges the untouched bytes with these edits in offset order and
 * appends new sections last.
 */
#include "settings/profile_document.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "settings/legacy_text.h"
#include "text/utf8.h"

namespace tarvelin {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16ByteOrderMark = "\xFF\xFE";  // little-endian, as Windows editors save
constexpr std::string_view kBlanks = " \t\r\n";

// Returns an empty view when the text is all blanks; "  k = v \r" gives "k = v".
std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Names match without regard to ASCII case only; other characters compare as they are.
std::string FoldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The name runs to the last "]", so "[a]b]" names "a]b" and "[]" names the empty string; a "["
// with no "]" gives nothing.
std::optional<std::string_view> HeaderName(std::string_view trimmed) {
    if (!trimmed.starts_with('[')) return std::nullopt;
    const std::size_t close = trimmed.rfind(']');
    if (close == 0 || close == std::string_view::npos) return std::nullopt;
    return trimmed.substr(1, close - 1);
}

// With no "=" the whole line is the key: "flag" has the key "flag", "a = b" the key "a".
std::string_view KeyOf(std::string_view trimmed) {
    return TrimBlanks(trimmed.substr(0, trimmed.find('=')));
}

// Only the first "=" splits, so "a = b=c" has the value "b=c"; a line with no "=" has an empty
// value.
std::string_view ValueOf(std::string_view trimmed) {
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return {};
    return TrimBlanks(trimmed.substr(equals + 1));
}

// Both ends must be the same quote: "'x'" gives x, while "\"x'" stays as it is.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Steps one character at a time by Utf8CharLength and stops before the character that would pass
// maxBytes: for "aé" (three bytes) and maxBytes 2 the result is "a".
std::string_view CutAtCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + Utf8CharLength(text, end);
        if (next > maxBytes) break;
        end = next;
    }
    return text.substr(0, end);
}

namespace {

// One line of a text: [begin, textEnd) its text, [textEnd, end) its break (empty for the last line when the
// text does not end in a break).
struct LineSpan {
    std::size_t begin;
    std::size_t textEnd;
    std::size_t end;
};

// A CR LF pair is one two-byte break, a lone CR or LF one byte: in "a\r\nb" the line at 0 is {0,
// 1, 3} and the line at 3 is {3, 4, 4}.
LineSpan LineAt(std::string_view text, std::size_t begin) {
    std::size_t textEnd = begin;
    while (textEnd < text.size() && text[textEnd] != '\n' && text[textEnd] != '\r') ++textEnd;
    std::size_t end = textEnd;
    if (end < text.size()) end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    return {begin, textEnd, end};
}

char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool FoldedSame(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Folded(a[i]) != Folded(b[i])) return false;
    }
    return true;
}

// FNV-1a over the folded bytes, so that names differing only in ASCII case hash alike.
std::uint64_t FoldedHash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(Folded(c));
        hash *= 1099511628211u;
    }
    return hash;
}

// The key of the line that starts at begin: its text before the first "=", without surrounding blanks.
// The same as KeyOf(TrimBlanks(line)), without looking at the rest of the line.
std::string_view KeyAt(std::string_view text, std::size_t begin) {
    std::size_t end = begin;
    while (end < text.size() && text[end] != '=' && text[end] != '\n' && text[end] != '\r') ++end;
    return TrimBlanks(text.substr(begin, end - begin));
}

// Lines written later follow the file's own break: "a\nb\r\n" gives LF, a text with no break gives
// CRLF. Only literals are returned, because m_newLineEnd keeps the view.
std::string_view BreakOfFirstLine(std::string_view text) {
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\r\n";
    if (text[at] == '\n') return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

}  // namespace

// The UTF-8 mark comes off before the encoding checks, so it neither joins the first line nor
// affects validation. A UTF-16 file leaves m_hasByteOrderMark false and is written back as UTF-8
// without a mark.
ProfileDocument ProfileDocument::FromBytes(std::string&& bytes) {
    ProfileDocument document;
    if (std::string_view(bytes).starts_with(kByteOrderMark)) {
        document.m_hasByteOrderMark = true;
        bytes.erase(0, kByteOrderMark.size());
    }
    if (std::string_view(bytes).starts_with(kUtf16ByteOrderMark)) {
        std::string decoded = Utf16LeToUtf8(std::string_view(bytes).substr(kUtf16ByteOrderMark.size()));
        bytes = std::move(decoded);
    } else if (!IsValidUtf8(bytes)) {
        std::string decoded = GbkToUtf8(bytes);
        bytes = std::move(decoded);
    }
    document.m_text = std::move(bytes);
    document.m_newLineEnd = BreakOfFirstLine(document.m_text);
    return document;
}

// A replaced line reads as its new text, so Find and a second Set see the value of the last Set.
std::string_view ProfileDocument::LineText(std::size_t begin) const {
    if (const auto replaced = m_replaced.find(begin); replaced != m_replaced.end()) return replaced->second.text;
    const LineSpan line = LineAt(m_text, begin);
    return std::string_view(m_text).substr(line.begin, line.textEnd - line.begin);
}

// The result points into m_sections, and pointers to unordered_map elements survive later
// insertions and rehashing. An absent name is cached too, with inText false, so it is not scanned
// for again.
ProfileDocument::Section* ProfileDocument::FindSection(std::string_view foldedName) const {
    if (const auto known = m_sections.find(std::string(foldedName)); known != m_sections.end()) return &known->second;
    // The first header of that name; its lines run to the next header of any name.
    Section section;
    const std::string_view text = m_text;
    // One pass from the start of the text: lines before the matching header are skipped, then each
    // line widens bodyEnd until the next header. For "[a]\nk=1\n\n[b]" and the name a, bodyBegin
    // is 4, insertAt 8 and bodyEnd 9.
    for (std::size_t pos = 0; pos < text.size();) {
        const LineSpan line = LineAt(text, pos);
        pos = line.end;
        const auto name = HeaderName(TrimBlanks(text.substr(line.begin, line.textEnd - line.begin)));
        if (!section.inText) {
            if (!name || !FoldedSame(*name, foldedName)) continue;
            section.inText = true;
            section.bodyBegin = section.insertAt = section.bodyEnd = line.end;
            continue;
        }
        if (name) break;
        section.bodyEnd = line.end;
        if (!TrimBlanks(text.substr(line.begin, line.textEnd - line.begin)).empty()) section.insertAt = line.end;
    }
    return &m_sections.emplace(std::string(foldedName), std::move(section)).first->second;
}

void ProfileDocument::IndexKeys(Section& section) const {
    // Set before the early return, so a section absent from the text is not revisited.
    section.indexed = true;
    if (!section.inText) return;
    const std::string_view text = m_text;
    // Offsets are stored in 32 bits; the settings file is read only up to a few tens of MiB.
    const std::size_t end = std::min<std::size_t>(section.bodyEnd, std::numeric_limits<std::uint32_t>::max() - 1);
    for (std::size_t pos = section.bodyBegin; pos < end;) {
        const LineSpan line = LineAt(text, pos);
        // Blank lines take no slot; a line without "=" is indexed under its whole trimmed text, as
        // KeyAt reads it.
        if (!TrimBlanks(text.substr(line.begin, line.textEnd - line.begin)).empty()) AddKeyLine(section, pos);
        pos = line.end;
    }
}

void ProfileDocument::AddKeyLine(Section& section, std::size_t begin) const {
    // An empty table becomes 16 slots, and the 13th key of 16 slots (13 × 4 = 52 > 48) doubles it
    // to 32. Sizes stay powers of two, as the mask needs, and re-inserting the old slots never
    // grows the table again.
    if ((section.keyCount + 1) * 4 > section.keySlots.size() * 3) {
        // Grown by doubling and filled again; a table at most three quarters full keeps probes short.
        const std::size_t capacity = std::max<std::size_t>(16, section.keySlots.size() * 2);
        std::vector<std::uint32_t> old = std::exchange(section.keySlots, std::vector<std::uint32_t>(capacity));
        section.keyCount = 0;
        for (const std::uint32_t slot : old) {
            if (slot != 0) AddKeyLine(section, slot - 1);
        }
    }
    const std::string_view text = m_text;
    const std::string_view key = KeyAt(text, begin);
    const std::size_t mask = section.keySlots.size() - 1;
    for (std::size_t at = FoldedHash(key) & mask;; at = (at + 1) & mask) {
        std::uint32_t& slot = section.keySlots[at];
        if (slot == 0) {
            slot = static_cast<std::uint32_t>(begin + 1);
            ++section.keyCount;
            return;
        }
        if (FoldedSame(KeyAt(text, slot - 1), key)) return;  // of duplicate keys the first line counts
    }
}

// Probes in the same order as AddKeyLine. Keys are never removed and the table is at most three
// quarters full, so a free slot always ends a miss.
std::optional<std::size_t> ProfileDocument::KeyLine(const Section& section, std::string_view foldedKey) const {
    if (section.keySlots.empty()) return std::nullopt;
    const std::string_view text = m_text;
    const std::size_t mask = section.keySlots.size() - 1;
    for (std::size_t at = FoldedHash(foldedKey) & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = section.keySlots[at];
        if (slot == 0) return std::nullopt;
        if (FoldedSame(KeyAt(text, slot - 1), foldedKey)) return slot - 1;
    }
}

std::optional<std::string> ProfileDocument::Find(std::string_view section, std::string_view key) const {
    Section* found = FindSection(FoldCase(section));
    if (!found->inText && found->header.empty()) return std::nullopt;
    if (!found->indexed) IndexKeys(*found);
    // The index of the text is searched first, then keys added by Set; the two never overlap,
    // since Set adds a key only when the index lacks it.
    const std::string folded = FoldCase(TrimBlanks(key));
    std::string_view line;
    if (const auto begin = KeyLine(*found, folded)) {
        line = LineText(*begin);
    } else if (const auto added = found->addedKeys.find(folded); added != found->addedKeys.end()) {
        line = found->added[added->second];
    } else {
        return std::nullopt;
    }
    // Text lines and added lines go through the same parse, so "  Name = 'x y' " reads as x y.
    const std::string_view value = Unquote(ValueOf(TrimBlanks(line)));
    return std::string(CutAtCharacter(value, kMaxValueBytes));
}

ProfileDocument::Section& ProfileDocument::SectionFor(std::string_view section) {
    // The header keeps the caller's spelling, so Set("Main", ...) appends "[Main]"; the folded
    // name enters m_appendedOrder once, since the header is non-empty from then on.
    const std::string folded = FoldCase(section);
    Section* found = FindSection(folded);
    if (!found->inText && found->header.empty()) {
        found->header.reserve(section.size() + 2);
        found->header.append(1, '[').append(section).append(1, ']');
        m_appendedOrder.push_back(folded);
    }
    if (!found->indexed) IndexKeys(*found);
    return *found;
}

bool ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    key = TrimBlanks(key);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    // Such keys would read back as a different key or, with a "]" in the value, as a section header.
    if (key.find('=') != std::string_view::npos || key.starts_with('[')) return false;
    // One stray byte would make the next read take the whole file for legacy GBK and garble its text.
    if (!IsValidUtf8(section) || !IsValidUtf8(key) || !IsValidUtf8(value)) return false;

    // All checks come before SectionFor, so a refused call leaves no appended section behind.
    Section& found = SectionFor(section);
    std::string folded = FoldCase(key);
    // The stored spelling of the key stays; only the value changes.
    auto rewritten = [value](std::string_view line) {
        // For the line "  Width = 5" and the value 7 this gives "Width=7": the blanks around the
        // key and the "=" go, the key's case stays.
        return std::string(KeyOf(TrimBlanks(line))) + "=" + std::string(value);
    };
    if (const auto begin = KeyLine(found, folded)) {
        std::string text = rewritten(LineText(*begin));
        // Keyed by the line start, with textEnd so that ToBytes keeps the original break;
        // insert_or_assign lets a later Set of the same key overwrite the earlier one.
        m_replaced.insert_or_assign(*begin, Replacement{LineAt(m_text, *begin).textEnd, std::move(text)});
    } else if (const auto added = found.addedKeys.find(folded); added != found.addedKeys.end()) {
        found.added[added->second] = rewritten(found.added[added->second]);
    } else {
        found.addedKeys.emplace(std::move(folded), found.added.size());
        found.added.push_back(std::string(key) + "=" + std::string(value));
    }
    return true;
}

void ProfileDocument::AppendBreakAfterText(std::string& bytes, bool& breakAdded) const {
    // New lines after a last line without a break must not run on into it.
    if (breakAdded || m_text.empty() || m_text.back() == '\n' || m_text.back() == '\r') return;
    bytes += m_newLineEnd;
    breakAdded = true;
}

std::string ProfileDocument::ToBytes() const {
    // Lines added to sections of the text go in after the section's last non-blank line.
    std::vector<std::pair<std::size_t, const Section*>> insertions;
    // The sum is at least the output's size, since replaced text is not subtracted and in-text
    // sections count an empty header, so the appends below stay within the reserve.
    std::size_t extra = 0;
    for (const auto& [name, section] : m_sections) {
        for (const std::string& line : section.added) extra += line.size() + m_newLineEnd.size();
        extra += section.header.size() + m_newLineEnd.size();
        if (section.inText && !section.added.empty()) insertions.emplace_back(section.insertAt, &section);
    }
    for (const auto& [begin, replacement] : m_replaced) extra += replacement.text.size();
    // m_sections has no order, but the merge needs ascending offsets, as m_replaced already gives.
    std::sort(insertions.begin(), insertions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string bytes;
    bytes.reserve((m_hasByteOrderMark ? kByteOrderMark.size() : 0) + m_text.size() + extra + m_newLineEnd.size());
    if (m_hasByteOrderMark) bytes += kByteOrderMark;
    const std::string_view text = m_text;
    std::size_t copied = 0;
    bool breakAdded = false;
    auto insertion = insertions.begin();
    auto replacement = m_replaced.begin();
    while (insertion != insertions.end() || replacement != m_replaced.end()) {
        // A replaced line lies before the insertion point after it (its text ends before its break).
        const bool replaceNext =
            replacement != m_replaced.end() && (insertion == insertions.end() || replacement->first < insertion->first);
        // After a replacement, copied is the line's textEnd, so the next copy starts with that
        // line's original break.
        if (replaceNext) {
            bytes += text.substr(copied, replacement->first - copied);
            bytes += replacement->second.text;
            copied = replacement->second.textEnd;
            ++replacement;
            continue;
        }
        bytes += text.substr(copied, insertion->first - copied);
        copied = insertion->first;
        // insertAt reaches the end when the section's last non-blank line is the text's last line;
        // without a break there, one is added first.
        if (copied == text.size()) AppendBreakAfterText(bytes, breakAdded);
        for (const std::string& line : insertion->second->added) bytes.append(line).append(m_newLineEnd);
        ++insertion;
    }
    bytes += text.substr(copied);
    for (const std::string& name : m_appendedOrder) {
        const Section& section = m_sections.at(name);
        // Each appended section starts on a line of its own; only the first call can add a break.
        AppendBreakAfterText(bytes, breakAdded);
        bytes.append(section.header).append(m_newLineEnd);
        for (const std::string& line : section.added) bytes.append(line).append(m_newLineEnd);
    }
    return bytes;
}

}  // namespace tarvelin
