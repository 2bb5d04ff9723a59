/*
 * Checks the log line and the counters that follow a pool's verdict on a share. Each call to
 * report_share_result adds one to the accepted or the rejected counter, then prints accepted over
 * total, the percentage and the summed hash rate. The counters are globals that carry over from
 * call to call, so the expected text depends on the order of the calls within a test.
 */
#include "net/share_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/state.h"
#include "tests/unit/net/network_state.h"
#include "tests/unit/support/test_data.h"

using ReportShareResult = network_state_test;

namespace {

std::vector<std::string> report(bool accepted, const char* reason)
{
    return log_messages(capture_stderr([&] { report_share_result(accepted, reason); }));
}

}  // namespace

TEST_F(ReportShareResult, FirstVerdictIsOneOfOneOrNoneOfOne)
{
    rates[0] = 2000;
    EXPECT_EQ(report(true, nullptr), std::vector<std::string>{"accepted: 1/1 (100.00%), 2.00 khash/s (yay!!!)"});
    EXPECT_EQ(shares_accepted, 1u);
    EXPECT_EQ(shares_rejected, 0u);

    // With the rejected count still 0, this makes the next verdict the first one again, hence 0/1.
    shares_accepted = 0;
    EXPECT_EQ(report(false, nullptr), std::vector<std::string>{"accepted: 0/1 (0.00%), 2.00 khash/s (booooo)"});
    EXPECT_EQ(shares_rejected, 1u);
}

TEST_F(ReportShareResult, CountsAccumulateIntoThePercentage)
{
    report(true, nullptr);
    report(false, nullptr);
    EXPECT_EQ(report(true, nullptr), std::vector<std::string>{"accepted: 2/3 (66.67%), 0.00 khash/s (yay!!!)"});
    EXPECT_EQ(report(false, nullptr), std::vector<std::string>{"accepted: 2/4 (50.00%), 0.00 khash/s (booooo)"});
}

TEST_F(ReportShareResult, RateIsTheSumOfEveryMinerWholeFromAMillionOn)
{
    // The sum is printed in thousands. Below 1000000 it has two decimals, so 999999 is 999.999 and
    // rounds up to 1000.00, while 1000000 itself prints as plain 1000.
    const struct {
        std::vector<double> rates;
        const char* text;
    } cases[] = {
        {{1500000}, "1500"},
        {{999999}, "1000.00"},
        {{1000000}, "1000"},
        {{1234.5}, "1.23"},
        {{600000, 900000}, "1500"},
        {{500000, 0, 400000}, "900.00"},
        {{0, 0}, "0.00"},
    };
    for (const auto& c : cases) {
        std::vector<double> all = c.rates;
        hash_rates = all.data();
        // The thread count must match the array, since it sets how many rates are summed.
        opt.threads = int(all.size());
        shares_accepted = shares_rejected = 0;
        EXPECT_EQ(report(true, nullptr),
                  std::vector<std::string>{std::string("accepted: 1/1 (100.00%), ") + c.text + " khash/s (yay!!!)"});
    }
    // The loop's vectors are gone by now, so the pointer goes back to the fixture's own array.
    hash_rates = rates;
    opt.threads = 1;
}

TEST_F(ReportShareResult, ReasonFollowsOnlyWithDebug)
{
    EXPECT_EQ(report(false, "high-hash").size(), 1u);
    opt.debug = true;
    // The call before this one was counted too, although it showed no reason, so this is the
    // second rejection.
    EXPECT_EQ(report(false, "high-hash"), (std::vector<std::string>{"accepted: 0/2 (0.00%), 0.00 khash/s (booooo)",
                                                                    "DEBUG: reject reason: high-hash"}));
    // An accepted share that carries a reason shows it too.
    EXPECT_EQ(report(true, "duplicate?"), (std::vector<std::string>{"accepted: 1/3 (33.33%), 0.00 khash/s (yay!!!)",
                                                                     "DEBUG: reject reason: duplicate?"}));
    EXPECT_EQ(report(true, nullptr).size(), 1u);
}
