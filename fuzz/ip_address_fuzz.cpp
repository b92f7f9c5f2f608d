// Feeds arbitrary hosts to LiteralAddress and checks what must hold for every input: an address it finds is
// read back the same from its own text, and that text is never empty.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "monitor/ip_address.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string host(reinterpret_cast<const char*>(bytes), size);
    const std::optional<tarvelin::IpAddress> address = tarvelin::LiteralAddress(host);
    if (!address) return 0;
    Require(address->family == tarvelin::IpFamily::V4 || address->family == tarvelin::IpFamily::V6);
    const std::string text = tarvelin::AddressText(*address);
    Require(!text.empty());
    Require(tarvelin::LiteralAddress(text) == address);
    return 0;
}
