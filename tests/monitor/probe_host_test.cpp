#include "monitor/probe_host.h"

#include <gtest/gtest.h>

#include "monitor/host_name.h"

namespace tarvelin {
namespace {

TEST(ProbeHostName, EachAddress_IPv6LiteralsWholeOthersAsExtracted) {
    struct Case {
        const char* address;
        const char* host;
    } const cases[] = {
        {"::1", "::1"},
        {"http://[::1]:8080/", "::1"},
        {"https://[FD00:7476::10]/path", "fd00:7476::10"},
        {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
        {"fd00:7476::10", "fd00:7476::10"},
        {"HTTP://Www.Typical.Example:8080/path?q=1", "www.typical.example"},
        {"host.tld:8080", "host.tld"},
        {"192.168.1.1", "192.168.1.1"},
        {"[not.an.address]:80", "[not.an.address]"},
        {"", ""},
        {"http://", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProbeHostName(c.address), c.host) << c.address;
}

TEST(ProbeHostName, AnythingButAnIPv6Literal_SameAsExtractHostName) {
    for (const char* address : {"w1.host.tld/?next=http://other.tld/", "ftp://host/", "a:b@host", " host.tld"}) {
        EXPECT_EQ(ProbeHostName(address), ExtractHostName(address)) << address;
    }
}

}  // namespace
}  // namespace tarvelin
