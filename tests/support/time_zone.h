// The process's local time zone for as long as the object lives, for tests of local times (a name from
// the time-zone database, as "Europe/Berlin"); the one before comes back after. For the core's tests and
// the window's alike.
#pragma once

#include <optional>
#include <string>

#include <stdlib.h>
#include <time.h>

namespace tarvelin::testing {

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* name) {
        if (const char* before = ::getenv("TZ")) m_before = before;
        ::setenv("TZ", name, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_before) {
            ::setenv("TZ", m_before->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> m_before;
};

}  // namespace tarvelin::testing
