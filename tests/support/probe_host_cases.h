// What host each kind of typed address is probed at, the one table that the window's sampling cycle and
// tarvelin-probe are both held to: IPv6 literals stay whole (bare or in a web address's brackets), any other
// address gives its host name without a port.
#pragma once

namespace tarvelin::testing {

struct ProbeHostCase {
    const char* address;
    const char* host;
};

inline constexpr ProbeHostCase kProbeHostCases[] = {
    {"::1", "::1"},
    {"[::1]", "::1"},
    {"http://[::1]:8080/", "::1"},
    {"2606:4700:4700::1111", "2606:4700:4700::1111"},
    {"https://[FD00:7476::10]/path", "fd00:7476::10"},
    {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
    {"fd00:7476::10", "fd00:7476::10"},
    {"HTTP://Www.Typical.Example:8080/path?q=1", "www.typical.example"},
    {"host.tld:8080", "host.tld"},
    {"192.168.1.1", "192.168.1.1"},
    {"https://127.0.0.1:8443/x", "127.0.0.1"},
    {"[not.an.address]:80", "[not.an.address]"},
    {"", ""},
    {"http://", ""},
};

}  // namespace tarvelin::testing
