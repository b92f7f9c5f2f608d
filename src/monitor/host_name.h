// Host-name extraction: turns whatever address the user typed into the host name the echo probe resolves.
// The 1-based text primitives it is built from live in text/text_primitives.h, included here for the
// callers that know them from this header. Pure functions, no shared state: safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text_primitives.h"

namespace tarvelin {

// The host part of an address, lower-cased. Without levels: the text after "https://" at the start, or
// after the first "http://" anywhere (one is assumed when there is none), up to the next "/"; domainOnly
// keeps the last two dot-separated labels. With levels: embedded schemes and everything from the first "/"
// are dropped and the text after a counted dot from the end is kept. Unless keepPort, everything from the
// first ":" on is cut off. Never fails; the result may be empty.
std::string ExtractHostName(std::string_view address, std::optional<bool> domainOnly = std::nullopt,
                            std::optional<bool> keepPort = std::nullopt, std::optional<int> levels = std::nullopt);

}  // namespace tarvelin
