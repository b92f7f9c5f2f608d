/*
 * ReadWholeFile loads a file only after its type and size pass, so a read never blocks or grows
 * past the limit. ReplacementTarget picks the path that each platform's ReplaceFileContents
 * writes, so that a symbolic link is replaced through to its target.
 */
#include "settings/file_access.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace tarvelin {

namespace {

FileReadResult ReadFailed(std::error_code error) {
    return {FileReadStatus::kFailed, {}, error};
}

}  // namespace

FileReadResult ReadWholeFile(const std::filesystem::path& file, std::size_t maxBytes) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    // Tested before error, so a missing path yields kMissing rather than kFailed.
    if (status.type() == std::filesystem::file_type::not_found) return {FileReadStatus::kMissing, {}, {}};
    if (error) return ReadFailed(error);
    if (status.type() == std::filesystem::file_type::directory)
        return ReadFailed(make_error_code(std::errc::is_a_directory));
    if (status.type() != std::filesystem::file_type::regular)
        return ReadFailed(make_error_code(std::errc::invalid_argument));
    const auto size = std::filesystem::file_size(file, error);
    if (error) return ReadFailed(error);
    if (size > maxBytes) return ReadFailed(make_error_code(std::errc::file_too_large));

    // Cleared so that a failed open reports its own errno, or EIO when none was set.
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return ReadFailed(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    FileReadResult result{FileReadStatus::kRead, {}, {}};
    // The size may change under us; read what is there, but never more than the limit.
    result.bytes.resize(static_cast<std::size_t>(size));
    stream.read(result.bytes.data(), static_cast<std::streamsize>(result.bytes.size()));
    // If the file shrank, only what was read is kept; if it grew, the read stops at size, which is
    // at most maxBytes. A short read sets eof and fail but not bad, so it is not an error.
    result.bytes.resize(static_cast<std::size_t>(stream.gcount()));
    if (stream.bad()) return ReadFailed(make_error_code(std::errc::io_error));
    return result;
}

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ignored;
    return ReplaceFileContents(file, bytes, ignored);
}

std::filesystem::path ReplacementTarget(const std::filesystem::path& file) {
    std::error_code error;
    // is_symlink also returns false on error, so the path is then used as given.
    if (!std::filesystem::is_symlink(file, error)) return file;
    auto target = std::filesystem::weakly_canonical(file, error);
    return error ? std::filesystem::path() : target;
}

}  // namespace tarvelin
