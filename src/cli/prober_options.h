// The command line of tarvelin-probe, parsed into options or refused with a one-line reason. A pure
// function of the argument texts: safe on any thread, no input it cannot answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelin {

enum class OutputFormat { Text, Csv, JsonLines };

struct ListenAddress {
    std::string host;  // a numeric IPv4 or IPv6 address (no brackets); empty = every address
    std::uint16_t port = 0;

    friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

struct ProberOptions {
    std::optional<std::string> configFile;  // --config FILE
    std::optional<std::string> targetFile;  // -f FILE, "-" for standard input
    std::vector<std::string> addresses;     // the positional arguments, in order
    OutputFormat format = OutputFormat::Text;
    std::optional<std::int64_t> count;  // --count N: stop after N ticks
    std::optional<ListenAddress> listen;
    bool header = false;  // --header: the text format's line naming the columns, first on standard output
    // --history FILE: write the ticks that file holds from --from to --to (ms since 1970 UTC; nothing = from
    // the first, up to the last) in csv (the default then) or jsonl, instead of probing.
    std::optional<std::string> historyFile;
    std::optional<std::int64_t> fromMs;
    std::optional<std::int64_t> toMs;
    std::optional<std::string> eventsFile;  // --events FILE, "-" for standard output
    // --path TARGET: follow the path to one target, a row a second with a column per hop, instead of
    // probing targets; --max-hops N caps the hops (default 30).
    std::optional<std::string> pathTarget;
    std::optional<int> maxHops;
    bool help = false;
    bool version = false;

    friend bool operator==(const ProberOptions&, const ProberOptions&) = default;
};

struct UsageError {
    std::string reason;  // one line, without the program's name
};

// args are the arguments after the program's name. --help and --version win over everything after them.
// Addresses must be UTF-8 text, as target files must: they become titles, labels and JSON strings.
std::variant<ProberOptions, UsageError> ParseProberArguments(const std::vector<std::string>& args);

// "ADDR:PORT", "[IPV6]:PORT" or ":PORT"; nothing when the text is none of these.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The text --help prints.
std::string ProberUsage();

// The line --version prints, with its line end.
std::string ProberVersion();

}  // namespace tarvelin
