/*
 * Parses the command line into ProberOptions or a UsageError. ParseProberArguments reads left to
 * right: an argument without a leading dash, and every argument after "--", is a target address.
 * Help and version return at once. Options that take a value accept it after "=" or as the next
 * argument, and refuse to be given twice. After the scan the cross-checks run in a fixed order:
 * --header with a non-text format, --max-hops without --path, then the --path rules, the --history
 * rules, stray --from or --to, and finally no targets at all. Quoted keeps any echoed input to one
 * short printable line.
 */
#include "cli/prober_options.h"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>

#include "monitor/path_probe.h"
#include "settings/legacy_text.h"
#include "timefmt/iso_time.h"

namespace tarvelin {
namespace {

// At one tick a second, 1,000,000,000 ticks is about 31.7 years.
constexpr std::int64_t kMaxCount = 1'000'000'000;  // about 31 years of ticks

// The whole text must be consumed as a decimal number from 1 to kMaxCount. "5x", " 5", "+5" and ""
// fail the syntax check, while "0" and "-5" parse but fail the range check.
std::optional<std::int64_t> ParseCount(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '+' || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (value < 1 || value > kMaxCount) return std::nullopt;
    return value;
}

bool IsNumericAddress(const std::string& host, int family) {
    unsigned char buffer[16];
    // 16 bytes hold an IPv6 address, the larger of the two families.
    return inet_pton(family, host.c_str(), buffer) == 1;
}

// Options that take a value accept it as the next argument or after "=" ("--count=5").
struct OptionValue {
    std::string_view name;
    std::optional<std::string> inlineValue;
};

OptionValue SplitOption(std::string_view arg) {
    // Only "--" options are split at "=", so "-f=x" stays whole as a name and is refused as an
    // unknown option.
    if (arg.starts_with("--")) {
        const std::size_t equals = arg.find('=');
        if (equals != std::string_view::npos) return {arg.substr(0, equals), std::string(arg.substr(equals + 1))};
    }
    return {arg, std::nullopt};
}

// Cuts the text at 60 bytes. For UTF-8 text the cut steps back over continuation bytes so that no
// character is split. Control bytes and DEL become '?', and in text that is not UTF-8 so does
// every byte of 0x80 or more. A 100-byte name shows its first 60 bytes followed by "...".
std::string Quoted(std::string_view text) {
    // Cut long or binary junk so the reason stays one readable line (and UTF-8 text itself).
    const bool utf8 = IsValidUtf8(text);
    std::size_t cut = std::min<std::size_t>(text.size(), 60);
    while (utf8 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string shown;
    for (const char c : text.substr(0, cut)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += (byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80)) ? '?' : c;
    }
    if (cut < text.size()) shown += "...";
    return "'" + shown + "'";
}

// --history reads a file instead of probing: nothing that probes goes with it, and the rows are csv
// unless jsonl is asked for.
std::variant<ProberOptions, UsageError> CheckHistoryOptions(ProberOptions options, bool formatSeen) {
    if (options.configFile || options.targetFile || !options.addresses.empty()) {
        return UsageError{"--history FILE reads a history and probes nothing: give no targets with it"};
    }
    if (options.count || options.listen) return UsageError{"--count and --listen do not go with --history"};
    // csv is the default only when --format was not given; an explicit "--format text" is refused
    // on the next line.
    if (!formatSeen) options.format = OutputFormat::Csv;
    if (options.format == OutputFormat::Text) return UsageError{"--history writes csv or jsonl, not text"};
    // The from time must be strictly earlier, so equal times are refused as well.
    if (options.fromMs && options.toMs && *options.fromMs >= *options.toMs) {
        return UsageError{"the time of --from must come before the time of --to"};
    }
    return options;
}

// --path follows one target's path: no other targets, no metrics, events or header go with it.
std::variant<ProberOptions, UsageError> CheckPathOptions(ProberOptions options) {
    if (options.configFile || options.targetFile || !options.addresses.empty()) {
        return UsageError{"--path TARGET follows the path to that one target: give no other targets with it"};
    }
    if (options.historyFile) return UsageError{"--path probes and --history reads a file: give one of them"};
    if (options.listen || options.eventsFile) {
        return UsageError{"--listen and --events watch targets, not a path: they do not go with --path"};
    }
    if (options.header) return UsageError{"--header names target columns; --path writes hop columns of its own"};
    if (options.fromMs || options.toMs) {
        return UsageError{"--path follows the path from now on; --from and --to go with --history FILE"};
    }
    return options;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    // The split is at the last colon. "[::1]:9107" gives the host "[::1]" and the port 9107. An
    // IPv6 address without brackets, such as "::1:9107", leaves the host "::1", which then fails
    // the IPv4 check.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Port 0 is accepted here and means any free port once the socket is opened.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        return std::nullopt;
    }
    // Brackets mean IPv6; "[]" leaves an empty host, which fails that check.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (!IsNumericAddress(host, AF_INET6)) return std::nullopt;
    } else if (!host.empty() && !IsNumericAddress(host, AF_INET)) {
        return std::nullopt;
    }
    return ListenAddress{host, static_cast<std::uint16_t>(port)};
}

std::variant<ProberOptions, UsageError> ParseProberArguments(const std::vector<std::string>& args) {
    ProberOptions options;
    bool formatSeen = false;
    bool onlyAddresses = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" starts with a dash, so it is taken as an option and refused as unknown;
        // standard input is reached only as the value of -f.
        if (onlyAddresses || arg.empty() || arg.front() != '-') {
            if (arg.empty()) return UsageError{"an empty target address was given"};
            if (!IsValidUtf8(arg)) {
                return UsageError{"the target address " + Quoted(arg) +
                                  " is not UTF-8 text: write it in UTF-8 (as a target file must be)"};
            }
            options.addresses.push_back(arg);
            continue;
        }
        // Only the first "--" switches to addresses; because onlyAddresses is tested first, any
        // later "--" is taken as an address.
        if (arg == "--") {
            onlyAddresses = true;
            continue;
        }
        const OptionValue option = SplitOption(arg);
        // Returns at once, so the arguments after it are not checked, while any earlier error
        // would already have returned.
        if (option.name == "-h" || option.name == "--help") {
            if (option.inlineValue) return UsageError{"option --help takes no value"};
            options.help = true;
            return options;
        }
        if (option.name == "--version") {
            if (option.inlineValue) return UsageError{"option --version takes no value"};
            options.version = true;
            return options;
        }
        if (option.name == "--header") {
            if (option.inlineValue) return UsageError{"option --header takes no value"};
            if (options.header) return UsageError{"option --header was given twice"};
            options.header = true;
            continue;
        }
        // This list must name every option handled in the chain below; the final else assumes that
        // whatever is left is --listen.
        const bool takesValue = option.name == "--config" || option.name == "-f" || option.name == "--format" ||
                                option.name == "--count" || option.name == "--listen" || option.name == "--history" ||
                                option.name == "--from" || option.name == "--to" || option.name == "--events" ||
                                option.name == "--path" || option.name == "--max-hops";
        if (!takesValue) return UsageError{"unknown option " + Quoted(option.name) + " (see --help)"};
        std::string value;
        if (option.inlineValue) {
            value = *option.inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken even if it starts with a dash: "--count -5" gives the
            // value "-5", which is then refused as a count.
            value = args[++i];
        } else {
            return UsageError{"option " + std::string(option.name) + " needs a value"};
        }
        const auto twice = [&] { return UsageError{"option " + std::string(option.name) + " was given twice"}; };
        if (option.name == "--config") {
            if (options.configFile) return twice();
            if (value.empty()) return UsageError{"option --config needs a file name"};
            options.configFile = value;
        } else if (option.name == "-f") {
            if (options.targetFile) return twice();
            if (value.empty()) return UsageError{"option -f needs a file name, or - for standard input"};
            options.targetFile = value;
        } else if (option.name == "--format") {
            if (formatSeen) return twice();
            formatSeen = true;
            if (value == "text") {
                options.format = OutputFormat::Text;
            } else if (value == "csv") {
                options.format = OutputFormat::Csv;
            } else if (value == "jsonl") {
                options.format = OutputFormat::JsonLines;
            } else {
                return UsageError{"unknown format " + Quoted(value) + ": use text, csv or jsonl"};
            }
        } else if (option.name == "--path") {
            if (options.pathTarget) return twice();
            if (value.empty()) return UsageError{"option --path needs a host name or address"};
            if (!IsValidUtf8(value)) {
                return UsageError{"the target address " + Quoted(value) +
                                  " is not UTF-8 text: write it in UTF-8 (as a target file must be)"};
            }
            options.pathTarget = value;
        } else if (option.name == "--max-hops") {
            if (options.maxHops) return twice();
            const auto hops = ParseCount(value);
            // ParseCount already limits the value to 1 and above, and this adds the upper limit of
            // kMostPathHops.
            if (!hops || *hops > kMostPathHops) {
                return UsageError{"option --max-hops needs a whole number from 1 to " + std::to_string(kMostPathHops) +
                                  ", not " + Quoted(value)};
            }
            options.maxHops = static_cast<int>(*hops);
        } else if (option.name == "--events") {
            if (options.eventsFile) return twice();
            if (value.empty()) return UsageError{"option --events needs a file name, or - for standard output"};
            options.eventsFile = value;
        } else if (option.name == "--count") {
            if (options.count) return twice();
            options.count = ParseCount(value);
            if (!options.count) {
                return UsageError{"option --count needs a whole number from 1 to 1000000000, not " + Quoted(value)};
            }
        } else if (option.name == "--history") {
            if (options.historyFile) return twice();
            if (value.empty()) return UsageError{"option --history needs a file name"};
            options.historyFile = value;
        } else if (option.name == "--from" || option.name == "--to") {
            // A reference to either fromMs or toMs, so one branch handles both options and their
            // repeats.
            std::optional<std::int64_t>& time = option.name == "--from" ? options.fromMs : options.toMs;
            if (time) return twice();
            time = ParseIsoTime(value);
            if (!time) {
                return UsageError{"option " + std::string(option.name) +
                                  " needs a date and time such as 2026-12-11T02:00:00 (local) or "
                                  "2026-12-11T02:00:00+01:00, not " +
                                  Quoted(value)};
            }
        } else {
            if (options.listen) return twice();
            options.listen = ParseListenAddress(value);
            if (!options.listen) {
                return UsageError{
                    "option --listen needs ADDRESS:PORT with a numeric address (127.0.0.1:9107, "
                    "[::1]:9107 or :9107), not " +
                    Quoted(value)};
            }
        }
    }
    // Checked before the mode checks, so this message wins over the messages for --path and
    // --history.
    if (options.header && options.format != OutputFormat::Text) {
        return UsageError{"option --header is for the text format; csv starts with its own header line"};
    }
    if (options.maxHops && !options.pathTarget) return UsageError{"option --max-hops goes with --path TARGET"};
    // --path is checked before --history, so giving both gets the --path message.
    if (options.pathTarget) return CheckPathOptions(std::move(options));
    if (options.historyFile) return CheckHistoryOptions(std::move(options), formatSeen);
    if (options.fromMs || options.toMs) return UsageError{"options --from and --to go with --history FILE"};
    // The normal probing mode needs at least one source of targets.
    if (!options.configFile && !options.targetFile && options.addresses.empty()) {
        return UsageError{"no targets: give addresses, -f FILE or --config FILE (see --help)"};
    }
    return options;
}

// The text states the modes, options and exit codes; it should be kept in line with the checks
// above.
std::string ProberUsage() {
    return "Usage: tarvelin-probe [OPTIONS] [ADDRESS...]\n"
           "       tarvelin-probe --history FILE [--from TIME] [--to TIME] [--format csv|jsonl]\n"
           "       tarvelin-probe --path TARGET [--max-hops N] [--count N] [--format FORMAT]\n"
           "Sends one ICMP echo request to every target once a second and prints one line per second:\n"
           "the time, then each target's round trip (\"37ms\", or \"\u22651000ms\" when no reply came in time).\n"
           "\n"
           "Targets (any of these, in this order):\n"
           "  --config FILE        the targets of a Tarvelin settings file (config.ini)\n"
           "  -f FILE              one address per line (\"title||address\" also works); - reads standard\n"
           "                       input; blank lines and lines starting with # are skipped\n"
           "  ADDRESS...           host names, IP addresses or web addresses\n"
           "\n"
           "Options:\n"
           "  --format FORMAT      text (default), csv or jsonl\n"
           "  --count N            stop after N seconds (N ticks)\n"
           "  --listen ADDR:PORT   serve Prometheus metrics at /metrics and a health check at /-/healthy\n"
           "  --header             text format: first print a line naming the columns (time, then each\n"
           "                       target's title); on a terminal that line goes to standard error anyway\n"
           "  --version            show the version\n"
           "  --events FILE        append a JSON line to FILE (- for standard output) when an outage, a\n"
           "                       high-latency episode or all targets failing begins and when it ends;\n"
           "                       the thresholds are those of the --config file, else the defaults\n"
           "  -h, --help           show this text\n"
           "\n"
           "Following the path to one target instead:\n"
           "  --path TARGET        every second, one echo request per hop with a growing TTL (hop limit),\n"
           "                       up to the first answer from TARGET itself; one row per second with, per\n"
           "                       hop, the address that answered and its round trip (\"*\": no answer),\n"
           "                       and where the route changed. At the end, per hop: loss, and whether the\n"
           "                       hop is silent or rate-limits its answers rather than losing traffic\n"
           "  --max-hops N         follow at most N hops (1 to 30, default 30)\n"
           "\n"
           "Reading a history instead of probing:\n"
           "  --history FILE       write the ticks of a Tarvelin history file (history.sqlite3), oldest\n"
           "                       first, as csv (default) or jsonl; the file is only read, never changed\n"
           "  --from TIME          from this time on (default: the first tick)\n"
           "  --to TIME            up to, not including, this time (default: the last tick)\n"
           "                       TIME is ISO 8601, local (2026-12-11T02:00:00) or with its offset\n"
           "                       (2026-12-11T02:00:00+01:00, or Z for UTC)\n"
           "\n"
           "At the end a summary per target goes to standard error. Exit status: 0 when every target\n"
           "answered at least once, 1 when some target never did, 2 on a usage or set-up error.\n";
}

std::string ProberVersion() {
    return std::string("tarvelin-probe ") + TARVELIN_VERSION + "\n";
}

}  // namespace tarvelin
