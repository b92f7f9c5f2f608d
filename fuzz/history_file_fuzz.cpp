// Feeds arbitrary bytes as the history file: opening it for writing (which may move it aside as damaged)
// and reading it back must never crash or read outside what SQLite hands back, whatever the blobs hold.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "history/history_reader.h"
#include "history/history_store.h"

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-history-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path file = Folder() / tarvelin::kHistoryFileName;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored)) {
        std::filesystem::remove(entry.path(), ignored);
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    {
        tarvelin::HistoryReader reader;
        if (reader.Open(file)) {
            reader.Targets();
            for (const tarvelin::HistoryRow& row : reader.Rows(INT64_MIN, INT64_MAX, 64)) {
                if (row.cells.size() != row.targets->size()) std::abort();
            }
            reader.Minutes(INT64_MIN, INT64_MAX);
        }
    }
    tarvelin::HistoryStore store(file);
    store.Open();
    if (store.IsOpen()) {
        tarvelin::MinuteAccumulator minute;
        store.ReloadOpenMinute(minute);
    }
    return 0;
}
