// Where tarvelin-probe's targets come from: a settings file, a file of one target per line, the command
// line. Each reader gives the targets in order or a one-line reason it could not. Pure functions over
// their input (the file readers also read the file); safe on any thread.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "monitor/targets.h"

namespace tarvelin {

struct ProberTarget {
    std::string title;
    std::string address;

    friend bool operator==(const ProberTarget&, const ProberTarget&) = default;
};

struct TargetListError {
    std::string reason;  // one line
};

using TargetListResult = std::variant<std::vector<ProberTarget>, TargetListError>;

// Limits that keep a wrong file (a log, a binary) from becoming a million probes a second; the window keeps
// the same most targets.
inline constexpr std::size_t kMaxTargets = kMostTargets;
inline constexpr std::size_t kMaxTargetLineBytes = 4096;
inline constexpr std::size_t kMaxTargetFileBytes = std::size_t{16} * 1024 * 1024;

// One target per line: an address, or "title||address" as a settings file stores it. Blanks around a
// line are ignored; blank lines and lines whose first other character is # are skipped. The text must be
// UTF-8; a line that is not, or that is too long, names its line number in the reason. sourceName names
// the file in reasons.
TargetListResult ParseTargetLines(std::string_view text, std::string_view sourceName);

// The file, or standard input for "-".
TargetListResult ReadTargetFile(const std::string& path, std::istream& standardInput);

// The targets of a settings file as the window restores them.
TargetListResult ReadSettingsTargets(const std::string& path);

// Each address is its own title.
std::vector<ProberTarget> TargetsOfAddresses(const std::vector<std::string>& addresses);

}  // namespace tarvelin
