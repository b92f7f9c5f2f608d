#include "monitor/host_name.h"

namespace tarvelin {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";

std::int64_t Length(std::string_view text) {
    return static_cast<std::int64_t>(text.size());
}

bool EndsWithSlash(std::string_view text) {
    return !text.empty() && text.back() == '/';
}

std::string SchemeModeHost(std::string t, bool domainOnly) {
    if (!EndsWithSlash(t)) t += '/';
    std::string_view marker = kHttpScheme;
    if (TextLeft(t, Length(kHttpsScheme)) == kHttpsScheme) {
        marker = kHttpsScheme;
    } else if (TextFind(t, kHttpScheme) == -1) {
        // Any "http://", even one in a query, counts as the scheme; only a text without one gets the prefix.
        t.insert(0, kHttpScheme);
    }
    t = TextBetween(t, marker, "/");
    if (domainOnly) {
        const std::vector<std::string> pieces = TextSplit(t, ".");
        if (pieces.size() > 1) t = pieces[pieces.size() - 2] + "." + pieces.back();
    }
    return t;
}

std::string LevelModeHost(std::string t, bool domainOnly, int levels) {
    t = TextReplaceAll(t, kHttpScheme, "");
    t = TextReplaceAll(t, kHttpsScheme, "");
    if (const std::int64_t slash = TextFind(t, "/"); slash != -1) t = TextLeft(t, slash - 1);
    const std::int64_t length = Length(t);
    // Searching up to the length, not past it, leaves a dot in the last byte out of the count.
    std::int64_t q = length;
    // Once no dot is left the search stays at -1, so a huge count need not run to the end.
    for (int i = 0; i < levels && q != -1; ++i) q = TextRfind(t, ".", q);
    const std::int64_t d = TextRfind(t, ".", q);
    if (domainOnly) return TextRight(t, length - d);  // d of -1 keeps the whole text
    if (d != -1) {
        if (const std::int64_t f = TextRfind(t, ".", d); f != -1) t = TextRight(t, length - f);
    }
    return t;
}

}  // namespace

std::string ExtractHostName(std::string_view address, std::optional<bool> domainOnly, std::optional<bool> keepPort,
                            std::optional<int> levels) {
    std::string t = TextLower(address);
    t = levels ? LevelModeHost(std::move(t), domainOnly.value_or(false), *levels)
               : SchemeModeHost(std::move(t), domainOnly.value_or(false));
    if (!keepPort.value_or(false)) {
        if (const std::int64_t colon = TextFind(t, ":"); colon != -1) return TextLeft(t, colon - 1);
    }
    return t;
}

}  // namespace tarvelin
