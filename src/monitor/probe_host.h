// The host a target's address is probed at. ExtractHostName cuts everything from the first ":" as a port,
// which leaves nothing of an IPv6 address ("::1", "http://[::1]:8080/"); this keeps such literals whole and
// otherwise gives exactly what ExtractHostName gives. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvelin {

// An IPv6 literal, bare or in the brackets of a web address, without the brackets and lower-cased; any
// other address as ExtractHostName(address) gives it.
std::string ProbeHostName(std::string_view address);

}  // namespace tarvelin
