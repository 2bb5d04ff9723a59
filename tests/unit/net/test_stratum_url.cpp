/*
 * Runs a table of URLs through stratum_url_transport and stratum_scheme_length and checks that the
 * two agree: a recognised scheme, in either case, gives its transport and a length, and everything
 * else, null included, gives none and 0.
 */
#include <gtest/gtest.h>

#include "net/stratum_url.h"

TEST(StratumUrl, SchemeGivesTheTransport)
{
    const struct {
        const char* url;
        stratum_transport transport;
        // Counts the separator too: "stratum+ssl" is 11 characters and "://" is 3, so 14 is the
        // offset at which the host begins.
        unsigned scheme_length;
    } cases[] = {
        {"stratum+tcp://pool:3333", stratum_transport::plain, 14},
        {"STRATUM+TCP://pool:3333", stratum_transport::plain, 14},
        {"stratum+ssl://pool:3334", stratum_transport::tls, 14},
        {"stratum+tls://pool:3334", stratum_transport::tls, 14},
        {"Stratum+Ssl://pool:3334", stratum_transport::tls, 14},
        {"STRATUM+TLS://[::1]:443", stratum_transport::tls, 14},
        {"stratum+ssl://", stratum_transport::tls, 14},
        // Not Stratum, or not a scheme the client speaks.
        {"stratum+ssl:/pool:3334", stratum_transport::none, 0},
        {"stratum+tcps://pool:1", stratum_transport::none, 0},
        {"stratum+udp://pool:1", stratum_transport::none, 0},
        {"stratum://pool:1", stratum_transport::none, 0},
        {"https://pool:443", stratum_transport::none, 0},
        {"http://stratum+ssl://pool:1", stratum_transport::none, 0},
        {" stratum+ssl://pool:1", stratum_transport::none, 0},
        {"stratum+ss", stratum_transport::none, 0},
        {"", stratum_transport::none, 0},
        {nullptr, stratum_transport::none, 0},
    };
    for (const auto& c : cases) {
        // The null case has no text of its own to name it in a failure.
        const char* shown = c.url ? c.url : "(null)";
        EXPECT_EQ(stratum_url_transport(c.url), c.transport) << shown;
        EXPECT_EQ(stratum_scheme_length(c.url), c.scheme_length) << shown;
    }
}
