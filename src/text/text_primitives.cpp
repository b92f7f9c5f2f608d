/*
 * Provides string helpers that use 1-based byte positions, where -1 means not found, on UTF-8
 * text. Matches count only at character starts, found by stepping with Utf8CharLength from byte 0.
 * Case folding touches ASCII letters only. ForEachOccurrence gives TextReplaceAll and TextSplit
 * left-to-right matches that do not overlap. TextBetween combines TextReplaceAll, TextFind and
 * TextMid.
 */
#include "text/text_primitives.h"

#include <algorithm>

#include "text/utf8.h"

namespace tarvelin {

namespace {

// Each occurrence of this in a marker stands for a double quote.
constexpr std::string_view kQuoteStandIn = "#引号";

// Only A to Z are folded; bytes of multi-byte characters pass unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchesAt(std::string_view text, std::size_t pos, std::string_view s, bool ignoreCase) {
    // Needs pos no greater than text.size(). Comparing with the remaining length avoids overflow
    // in pos + s.size(). An empty s matches everywhere.
    if (s.size() > text.size() - pos) return false;
    if (!ignoreCase) return text.compare(pos, s.size(), s) == 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (LowerAscii(text[pos + i]) != LowerAscii(s[i])) return false;
    }
    return true;
}

// 0-based index of the first occurrence of s at a character start at or after `start`, or npos. Character
// starts are always counted from the beginning, so a search that starts inside a multi-byte character
// resumes at the next whole one.
std::size_t FindIndex(std::string_view text, std::string_view s, std::size_t start, bool ignoreCase) {
    // The walk always starts at byte 0 whatever start is, so that character boundaries stay right.
    // Empty text gives npos even for an empty s.
    for (std::size_t i = 0; i < text.size(); i += Utf8CharLength(text, i)) {
        if (i >= start && MatchesAt(text, i, s, ignoreCase)) return i;
    }
    return std::string_view::npos;
}

// Calls onMatch(index) for each occurrence of s, left to right, never overlapping a previous one.
template <typename OnMatch>
void ForEachOccurrence(std::string_view text, std::string_view s, OnMatch onMatch) {
    std::size_t resumeAt = 0;
    for (std::size_t i = 0; i < text.size(); i += Utf8CharLength(text, i)) {
        if (i >= resumeAt && MatchesAt(text, i, s, false)) {
            onMatch(i);
            // Example: "aaaa" with "aa" matches at 0 and 2, not 1.
            resumeAt = i + s.size();
        }
    }
}

std::int64_t Length(std::string_view text) {
    return static_cast<std::int64_t>(text.size());
}

}  // namespace

std::string TextLower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), LowerAscii);
    return lowered;
}

std::int64_t TextFind(std::string_view text, std::string_view s, std::optional<std::int64_t> from, bool ignoreCase) {
    if (from && *from > Length(text)) return -1;
    // Example: TextFind("abcabc", "c", 4) searches from index 3, finds index 5 and returns 6. A
    // from of 1 or less searches from the start.
    const std::size_t start = !from || *from <= 1 ? 0 : static_cast<std::size_t>(*from - 1);
    const std::size_t index = FindIndex(text, s, start, ignoreCase);
    return index == std::string_view::npos ? -1 : static_cast<std::int64_t>(index) + 1;
}

std::int64_t TextRfind(std::string_view text, std::string_view s, std::optional<std::int64_t> from) {
    if (from && *from <= 1) return -1;
    // An occurrence must end at or before this many bytes.
    const std::size_t limit = !from || *from > Length(text) ? text.size() : static_cast<std::size_t>(*from - 1);
    std::int64_t last = -1;
    for (std::size_t i = 0; i < text.size() && i + s.size() <= limit; i += Utf8CharLength(text, i)) {
        if (MatchesAt(text, i, s, false)) last = static_cast<std::int64_t>(i) + 1;
    }
    return last;
}

std::string TextLeft(std::string_view text, std::int64_t n) {
    // Counts are in bytes and are clamped to the text's length.
    if (n <= 0) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(std::min(n, Length(text)))));
}

std::string TextRight(std::string_view text, std::int64_t n) {
    if (n <= 0) return {};
    const auto count = static_cast<std::size_t>(std::min(n, Length(text)));
    return std::string(text.substr(text.size() - count));
}

std::string TextMid(std::string_view text, std::int64_t p, std::int64_t n) {
    if (p < 1 || p > Length(text) || n <= 0) return {};
    // Example: TextMid("abcdef", 5, 10) takes min(10, 2) bytes, giving "ef".
    const std::int64_t count = std::min(n, Length(text) - p + 1);
    return std::string(text.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(count)));
}

std::string TextReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty from would match at every character, so the text is returned unchanged.
    if (text.empty() || from.empty()) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    ForEachOccurrence(text, from, [&](std::size_t index) {
        out.append(text, copied, index - copied);
        out.append(to);
        copied = index + from.size();
    });
    out.append(text, copied);
    return out;
}

std::vector<std::string> TextSplit(std::string_view text, std::string_view sep) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (sep.empty()) return {std::string(text)};
    std::size_t pieceStart = 0;
    ForEachOccurrence(text, sep, [&](std::size_t index) {
        pieces.emplace_back(text.substr(pieceStart, index - pieceStart));
        pieceStart = index + sep.size();
    });
    // A trailing separator adds no empty piece but a leading one does: "a,b," gives {"a","b"},
    // ",a" gives {"","a"}, "a,,b" gives {"a","","b"}.
    if (pieceStart < text.size()) pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

std::string TextBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                        std::optional<int> startPosition, std::optional<bool> ignoreCase) {
    const std::string s = TextReplaceAll(startMarker, kQuoteStandIn, "\"");
    const std::string e = TextReplaceAll(endMarker, kQuoteStandIn, "\"");
    const bool fold = ignoreCase.value_or(false);
    std::int64_t p = TextFind(text, s, startPosition.value_or(0), fold);
    if (p == -1) return {};
    // p becomes the 1-based position just past the start marker. If the marker ends the text, the
    // next TextFind returns -1.
    p += Length(s);
    const std::int64_t q = TextFind(text, e, p, fold);
    if (q == -1) return {};
    // Example: TextBetween("x[ab]y", "[", "]") finds p = 3 and q = 5 and returns "ab". Adjacent
    // markers give an empty result.
    return TextMid(text, p, q - p);
}

}  // namespace tarvelin
