// Feeds arbitrary command lines (arguments separated by NUL bytes) to tarvelin-probe's argument parser and
// checks what must hold for every input: options or a one-line reason, never both, never a crash; what it
// accepts names a target source (or a history file to read), a count in range, addresses that are UTF-8
// text (they become metrics labels), and a listen address that parses again the same.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/prober_options.h"
#include "settings/legacy_text.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(bytes[i]);
        }
    }
    if (!current.empty()) args.push_back(current);

    const auto parsed = tarvelin::ParseProberArguments(args);
    if (const auto* error = std::get_if<tarvelin::UsageError>(&parsed)) {
        Require(!error->reason.empty() && error->reason.find('\n') == std::string::npos);
        return 0;
    }
    const auto& options = std::get<tarvelin::ProberOptions>(parsed);
    if (options.help || options.version) return 0;
    if (options.historyFile) {
        // Reading a history takes no targets: a file name, and a range that is not reversed.
        Require(!options.historyFile->empty() && options.addresses.empty() && !options.count && !options.listen);
        Require(options.format != tarvelin::OutputFormat::Text);
        if (options.fromMs && options.toMs) Require(*options.fromMs <= *options.toMs);
        return 0;
    }
    Require(!options.fromMs && !options.toMs);
    if (options.pathTarget) {
        // Following a path takes that one target and nothing that watches targets.
        Require(!options.pathTarget->empty() && tarvelin::IsValidUtf8(*options.pathTarget) &&
                options.addresses.empty() && !options.configFile && !options.targetFile && !options.listen &&
                !options.eventsFile && !options.header);
        if (options.maxHops) Require(*options.maxHops >= 1);
        return 0;
    }
    Require(!options.maxHops);
    Require(options.configFile || options.targetFile || !options.addresses.empty());
    for (const std::string& address : options.addresses) Require(!address.empty() && tarvelin::IsValidUtf8(address));
    if (options.header) Require(options.format == tarvelin::OutputFormat::Text);
    if (options.count) Require(*options.count >= 1 && *options.count <= 1'000'000'000);
    if (options.listen) {
        const std::string host = options.listen->host;
        const std::string text = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                 std::to_string(options.listen->port);
        Require(tarvelin::ParseListenAddress(text) == options.listen);
    }
    return 0;
}
