// Feeds arbitrary bytes to tarvelin-probe's target-file reader as a file's content and checks what must
// hold for every input: targets or a one-line reason; targets are non-empty UTF-8 without line breaks,
// within the limits, and never come from a comment line.
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/target_list.h"
#include "settings/legacy_text.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const tarvelin::TargetListResult result = tarvelin::ParseTargetLines(text, "fuzz");
    if (const auto* error = std::get_if<tarvelin::TargetListError>(&result)) {
        Require(!error->reason.empty() && error->reason.find('\n') == std::string::npos);
        return 0;
    }
    const auto& targets = std::get<std::vector<tarvelin::ProberTarget>>(result);
    Require(!targets.empty() && targets.size() <= tarvelin::kMaxTargets);
    for (const tarvelin::ProberTarget& target : targets) {
        Require(!target.address.empty());
        // A line whose first character is # is a comment, so a bare address never starts with one.
        Require(target.title != target.address || target.address.front() != '#');
        for (const std::string* part : {&target.title, &target.address}) {
            Require(part->size() <= tarvelin::kMaxTargetLineBytes);
            Require(part->find('\n') == std::string::npos && part->find('\0') == std::string::npos);
            Require(tarvelin::IsValidUtf8(*part));
        }
    }
    return 0;
}
