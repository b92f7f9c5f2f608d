// A fresh directory per test, removed with everything in it afterwards; raw byte file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace tarvelin::testing {

// Non-copyable, so each folder is removed exactly once. If mkdtemp fails, Path() stays empty.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvelin-settings-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside pattern's own buffer.
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Owner rights on the root are restored before removal, and the error_code overloads keep
        // the destructor from throwing. Read-only subfolders need their own cleanup.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The default name is config.ini.
    std::filesystem::path File(std::string_view name = "config.ini") const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    // Binary mode writes the bytes as given, and any failure is silently ignored.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    // A missing file reads as an empty string.
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace tarvelin::testing
