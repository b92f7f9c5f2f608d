// The paths in the history: one row per tick of a followed path in the table "paths" (schema version 3),
// its hops in one small blob, and reading them back. The blob, per hop in hop order from hop 1: one byte
// for the family of the address that answered (0 none, 4 IPv4, 6 IPv6), the address (4 or 16 bytes, none
// for 0), then the outcome as a two-byte cell code, little-endian, as the samples' cells (cell_code.h).
// An IPv4 hop takes 7 bytes. The bytes come from a file: Decode checks every length.
// Pure functions, and a reader on a connection of its own: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "history/history_format.h"
#include "monitor/path_probe.h"

namespace tarvelin {

// The statements that make the paths table. Version 3 of the schema runs them, on an old file and a new one
// alike.
inline constexpr char kPathsSchema[] =
    "CREATE TABLE paths(target INTEGER NOT NULL, time_ms INTEGER NOT NULL, hops BLOB NOT NULL,"
    " reached INTEGER NOT NULL, PRIMARY KEY(target, time_ms)) WITHOUT ROWID;"
    "CREATE INDEX paths_by_time ON paths(time_ms);";

std::vector<std::uint8_t> EncodePathHops(std::span<const HopResult> hops);
// Nothing when the bytes are not such a blob.
std::optional<std::vector<HopResult>> DecodePathHops(std::span<const std::uint8_t> bytes);

// The stored rows of one target from fromMs up to, not including, toMs, oldest first, each judged again for
// route changes in order; at most the newest `newest` of them. error says why when the file cannot be read
// (and the rows are then empty).
std::vector<PathRow> ReadStoredPaths(const std::filesystem::path& file, HistoryTargetId target, std::int64_t fromMs,
                                     std::int64_t toMs, std::string& error, std::size_t newest = SIZE_MAX);

}  // namespace tarvelin
