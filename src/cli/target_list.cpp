/*
 * Turns target sources into ordered lists of title and address pairs. The sources are target-list
 * text, a target file or standard input, a settings file, and command-line addresses. Every target
 * file, including standard input, is read whole under kMaxTargetFileBytes and then passed to
 * ParseTargetLines. That parser refuses the whole list at the first bad line, giving a reason that
 * names the source and line number.
 */
#include "cli/target_list.h"

#include <iterator>

#include "settings/conversions.h"
#include "settings/file_access.h"
#include "settings/legacy_text.h"
#include "settings/stored_targets.h"

namespace tarvelin {
namespace {

// Gives an empty view for an all-blank line; otherwise keeps from the first to the last non-blank,
// so " a\t" becomes "a".
std::string_view Trimmed(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\f\v";
    const std::size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

TargetListError LineError(std::string_view sourceName, std::size_t lineNumber, std::string_view what) {
    return {std::string(sourceName) + ", line " + std::to_string(lineNumber) + ": " + std::string(what)};
}

}  // namespace

TargetListResult ParseTargetLines(std::string_view text, std::string_view sourceName) {
    std::vector<ProberTarget> targets;
    std::size_t lineNumber = 0;
    // Splits at each '\n'. A last line without one still counts, and a final '\n' adds no empty
    // line; a '\r' before it is trimmed away.
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Measured before trimming, so surrounding blanks count toward the limit.
        if (raw.size() > kMaxTargetLineBytes) return LineError(sourceName, lineNumber, "the line is too long");
        if (raw.find('\0') != std::string_view::npos || !IsValidUtf8(raw)) {
            return LineError(sourceName, lineNumber, "the line is not UTF-8 text");
        }
        std::string_view line = Trimmed(raw);
        // A byte-order mark is only skipped on the first line; its bytes are not blanks, so the
        // line is trimmed again after it.
        if (lineNumber == 1 && line.starts_with("\xEF\xBB\xBF")) line = Trimmed(line.substr(3));
        if (line.empty() || line.front() == '#') continue;
        // Checked before adding, so the reason names the line of the first target over the limit.
        if (targets.size() == kMaxTargets) {
            return LineError(sourceName, lineNumber, "more than " + std::to_string(kMaxTargets) + " targets");
        }
        // Without "||", the trimmed line serves as both title and address.
        if (line.find("||") == std::string_view::npos) {
            targets.push_back({std::string(line), std::string(line)});
            continue;
        }
        const std::vector<std::string> parts = SplitTargetEntry(line);
        // An empty title is kept, but an empty or absent address refuses the list.
        if (parts.size() < 2 || Trimmed(parts[1]).empty()) {
            return LineError(sourceName, lineNumber, "\"title||address\" has no address");
        }
        targets.push_back({std::string(Trimmed(parts[0])), std::string(Trimmed(parts[1]))});
    }
    // A text of only blanks and # lines is refused, just like an empty one.
    if (targets.empty()) return TargetListError{std::string(sourceName) + " holds no targets"};
    return targets;
}

TargetListResult ReadTargetFile(const std::string& path, std::istream& standardInput) {
    if (path == "-") {
        std::string text;
        char buffer[65536];
        // The last short read fails but leaves gcount above zero, so its bytes are still appended
        // before the loop ends.
        while (standardInput.read(buffer, sizeof buffer) || standardInput.gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(standardInput.gcount()));
            if (text.size() > kMaxTargetFileBytes)
                return TargetListError{"standard input is too large for a target list"};
        }
        return ParseTargetLines(text, "standard input");
    }
    const FileReadResult read = ReadWholeFile(path, kMaxTargetFileBytes);
    switch (read.status) {
        case FileReadStatus::kRead:
            return ParseTargetLines(read.bytes, path);
        case FileReadStatus::kMissing:
            return TargetListError{"target file " + path + " does not exist"};
        case FileReadStatus::kFailed:
            break;
    }
    // Reached only for kFailed.
    return TargetListError{"target file " + path + " cannot be read (not a readable file, or larger than 16 MB)"};
}

TargetListResult ReadSettingsTargets(const std::string& path) {
    TargetsReadResult read = ReadTargets(path);
    switch (read.status) {
        case TargetsReadStatus::kRead:
            break;
        case TargetsReadStatus::kMissing:
            return TargetListError{"settings file " + path + " does not exist"};
        case TargetsReadStatus::kUnreadable:
            return TargetListError{"settings file " + path + " cannot be read (not a readable file, or too large)"};
    }
    // A settings file without targets is refused, just like a target file.
    if (read.targets.empty()) return TargetListError{"settings file " + path + " holds no targets"};
    std::vector<ProberTarget> targets;
    targets.reserve(read.targets.size());
    for (StoredTarget& stored : read.targets) {
        targets.push_back({std::move(stored.title), std::move(stored.address)});
    }
    return targets;
}

std::vector<ProberTarget> TargetsOfAddresses(const std::vector<std::string>& addresses) {
    std::vector<ProberTarget> targets;
    targets.reserve(addresses.size());
    for (const std::string& address : addresses) targets.push_back({address, address});
    return targets;
}

}  // namespace tarvelin
