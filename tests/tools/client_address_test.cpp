// The client an access log line names: the peer, or what a named proxy
// forwarded, never what any other peer claims.
#include "clientAddress.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Checks how the client of a request is worked out from the peer address and its forwarded
// headers. One set of proxies, filled first, serves both the table and the long chain. The last
// lines check that a name or an address range is refused with an exception.
TEST(ClientAddressTest, ForwardedAddressesOnlyFromNamedProxies)
{
    zvservice::TrustedProxies proxies;
    proxies.add("127.0.0.2");
    proxies.add("2001:DB8::10");
    struct Case {
        const char* what;
        std::string peer;
        std::vector<std::string> forwarded;
        std::string client;
    };
    const std::vector<Case> cases = {
        {"no header", "127.0.0.2", {}, "127.0.0.2"},
        {"a peer that is no proxy", "127.0.0.1", {"192.0.2.9"}, "127.0.0.1"},
        {"a named proxy", "127.0.0.2", {"192.0.2.9"}, "192.0.2.9"},
        {"a named proxy over IPv6, mapped peer", "::ffff:127.0.0.2", {"192.0.2.9"}, "192.0.2.9"},
        {"the rightmost hop that is no proxy", "127.0.0.2", {"203.0.113.5, 192.0.2.9"}, "192.0.2.9"},
        {"through two named proxies", "127.0.0.2", {"192.0.2.9, 2001:db8::10"}, "192.0.2.9"},
        {"headers in order", "127.0.0.2", {"203.0.113.5", "192.0.2.9,127.0.0.2"}, "192.0.2.9"},
        {"a hop that is no address", "127.0.0.2", {"192.0.2.9, unknown"}, "127.0.0.2"},
        {"a hop with a port", "127.0.0.2", {"192.0.2.9:4711"}, "127.0.0.2"},
        {"control bytes", "127.0.0.2", {"192.0.2.9\r\nX: y"}, "127.0.0.2"},
        {"an empty header", "127.0.0.2", {""}, "127.0.0.2"},
        {"a peer that is no address", "", {"192.0.2.9"}, "-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zvservice::clientAddress(c.peer, c.forwarded, proxies), c.client) << c.what;

    // A chain longer than any fleet's stops at the bound, on a proxy.
    std::string chain = "192.0.2.9";
    for (std::size_t i = 0; i < zvservice::kMaxForwardedHops + 4; ++i) chain += ", 127.0.0.2";
    EXPECT_EQ(zvservice::clientAddress("127.0.0.2", {chain}, proxies), "127.0.0.2");

    EXPECT_THROW(proxies.add("proxy.example"), std::invalid_argument);
    EXPECT_THROW(proxies.add("10.0.0.0/8"), std::invalid_argument);
}

}  // namespace
