/*
 * Checks ProbeHostName against each entry of a shared address-to-host table. For addresses that
 * are not IPv6 literals, such as a path with an embedded URL, a scheme, user info or a leading
 * space, it must return exactly what ExtractHostName returns.
 */
#include "monitor/probe_host.h"

#include <gtest/gtest.h>

#include "../support/probe_host_cases.h"
#include "monitor/host_name.h"

namespace tarvelin {
namespace {

TEST(ProbeHostName, EachAddress_IPv6LiteralsWholeOthersAsExtracted) {
    for (const testing::ProbeHostCase& c : testing::kProbeHostCases) {
        EXPECT_EQ(ProbeHostName(c.address), c.host) << c.address;
    }
}

TEST(ProbeHostName, AnythingButAnIPv6Literal_SameAsExtractHostName) {
    for (const char* address : {"w1.host.tld/?next=http://other.tld/", "ftp://host/", "a:b@host", " host.tld"}) {
        EXPECT_EQ(ProbeHostName(address), ExtractHostName(address)) << address;
    }
}

}  // namespace
}  // namespace tarvelin
