// How every layer reports that a file, the database, the system or a piece of outside input failed it: one
// small value, a std::error_code and a detail, the same from the lowest layer to the programs. Plain value,
// safe to copy between threads.
//
// The rule for new code, and for old code when its file is touched (no rewrite of untouched files):
//   - A routine that only acts returns Status; one that makes a value returns std::optional<T> (or a
//     std::unique_ptr) and fills a Status& given last. Nothing else: no bool with a string, no pointer with
//     a problem text, no std::variant<T, Error>, no bare SQLite code through an out-parameter.
//   - The code says what happened, in the system's own terms where there are some (errno values as
//     std::generic_category or std::system_category, std::errc::invalid_argument for outside input that does
//     not parse); the detail names what failed (a path, the statement, the database's own message, the
//     offending argument), for the programs to put into their sentence.
//   - The core never composes the sentence the user reads, and never throws across threads: the programs
//     (src/cli, src/app) turn a Status into a sentence that says what to do.
// A routine of the older shape `bool F(..., std::error_code& error)` is this style without the detail; it
// stays until its file is touched.
#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace tarvelin {

class Status {
  public:
    Status() = default;  // it worked
    Status(std::error_code code, std::string detail) : m_code(code), m_detail(std::move(detail)) {}
    static Status Invalid(std::string detail) {
        return {std::make_error_code(std::errc::invalid_argument), std::move(detail)};
    }

    bool Ok() const { return !m_code; }
    const std::error_code& Code() const { return m_code; }
    const std::string& Detail() const { return m_detail; }

  private:
    std::error_code m_code;
    std::string m_detail;
};

}  // namespace tarvelin
