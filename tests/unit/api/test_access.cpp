#include <gtest/gtest.h>

#include <string>

#include "api/api_server.h"
#include "api/bearer_token.h"
#include "api/listen_address.h"

TEST(BearerToken, OnlyTheExactTokenPasses)
{
    const std::string token = "s3cr3t-T0ken";
    const struct {
        const char* header;
        bool passes;
    } cases[] = {
        {"Bearer s3cr3t-T0ken", true},
        {"bearer s3cr3t-T0ken", true},  // the scheme's name ignores case, the token does not
        {"Bearer s3cr3t-t0ken", false},
        {"Bearer s3cr3t-T0ke", false},
        {"Bearer s3cr3t-T0ken ", false},
        {"Bearer s3cr3t-T0kenX", false},
        {"Bearer ", false},
        {"Basic s3cr3t-T0ken", false},
        {"s3cr3t-T0ken", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(bearer_token_matches(c.header, token), c.passes) << (c.header ? c.header : "null");
    EXPECT_FALSE(bearer_token_matches("Bearer ", ""));
}

TEST(ListenAddress, TextRoundTrip)
{
    listen_address a;
    ASSERT_TRUE(parse_listen_address("[2001:db8::7]:4028", &a));
    EXPECT_EQ(listen_address_text(a.host, a.ipv6, a.port), "[2001:db8::7]:4028");
    ASSERT_TRUE(parse_listen_address("localhost:0", &a));
    EXPECT_EQ(listen_address_text(a.host, a.ipv6, 39001), "localhost:39001");
    EXPECT_FALSE(parse_listen_address("localhost:", &a));
    EXPECT_EQ(a.host, "localhost");  // a refused text leaves the address as it was
}

TEST(ListenAddress, LoopbackAddresses)
{
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
        {"0.0.0.0", false},  {"::", false},        {"192.0.2.1", false}, {"2001:db8::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(api_host_is_loopback(c.host), c.loopback) << c.host;
}
