// Feeds arbitrary bytes to the history-keeping parsers (the values of History_Days and History_Limit_MB
// in config.ini), checking that whatever they accept is in range and reads back the same from its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/history_keep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<int> days = tarvelin::ParseHistoryDays(text)) {
        if (*days < tarvelin::kFewestHistoryDays || *days > tarvelin::kMostHistoryDays) std::abort();
        if (tarvelin::ParseHistoryDays(std::to_string(*days)) != days) std::abort();
    }
    if (const std::optional<int> limit = tarvelin::ParseHistoryLimitMb(text)) {
        if (*limit < tarvelin::kSmallestHistoryLimitMb || *limit > tarvelin::kLargestHistoryLimitMb) std::abort();
        if (tarvelin::ParseHistoryLimitMb(std::to_string(*limit)) != limit) std::abort();
    }
    const tarvelin::HistoryKeep keep = tarvelin::HistoryKeepOf(text, text);
    if (keep.days < tarvelin::kFewestHistoryDays || keep.limitMb < tarvelin::kSmallestHistoryLimitMb) std::abort();
    return 0;
}
