// What the probe engines take as an address without asking the resolver, and how an address is written
// back (the grid's tool tip, the probe tools).
#include "monitor/ip_address.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

struct AddressCase {
    const char* name;
    std::string host;
    std::optional<std::string> text;  // AddressText of LiteralAddress(host); nothing when it is no literal
};

class LiteralAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LiteralAddressTest, Host_LiteralOrName_ParsedAndWrittenBack) {
    const AddressCase& c = GetParam();
    const std::optional<IpAddress> address = LiteralAddress(c.host);
    ASSERT_EQ(address.has_value(), c.text.has_value());
    if (address) {
        EXPECT_EQ(AddressText(*address), *c.text);
    }
}

const AddressCase kAddressCases[] = {
    {"DottedFour", "192.0.2.1", "192.0.2.1"},
    {"ShortDottedForm", "127.1", "127.0.0.1"},  // the system's parser takes it, so the engines do too
    {"AllOnes", "255.255.255.255", "255.255.255.255"},
    {"Ipv6Loopback", "::1", "0:0:0:0:0:0:0:1"},
    {"Ipv6InBrackets", "[fe80::a:1]", "fe80:0:0:0:0:0:a:1"},
    {"Ipv4MappedIpv6", "::ffff:192.0.2.1", "0:0:0:0:0:ffff:c000:201"},
    {"Name", "example.test", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BracketsAroundIpv4", "[192.0.2.1]", std::nullopt},
    {"OctetTooLarge", "192.0.2.256", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, LiteralAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddressTextTest, NoAddress_Empty) {
    EXPECT_EQ(AddressText(IpAddress{}), "");
}

}  // namespace
}  // namespace tarvelin
