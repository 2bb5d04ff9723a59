// The miner loop's decisions, one function at a time: the share of the counter, the renewal
// tests, the same-work test, the scan bound and the meter's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "work/miner.h"

TEST(MinerNonceShare, SplitsTheCounterLeavingThirtyTwoValuesBeforeEachNextShare)
{
    struct case_ { int threads, id; uint32_t start, range_end; } cases[] = {
        {1, 0, 0, 4294967263u},
        {2, 0, 0, 2147483615u},
        {2, 1, 2147483647u, 4294967262u},
        {3, 0, 0, 1431655733u},
        {3, 1, 1431655765u, 2863311498u},
        {3, 2, 2863311530u, 4294967263u},
    };
    for (const auto& c : cases) {
        const nonce_share s = miner_nonce_share(c.id, c.threads);
        EXPECT_EQ(s.start, c.start) << c.threads << " threads, id " << c.id;
        EXPECT_EQ(s.range_end, c.range_end) << c.threads << " threads, id " << c.id;
    }
}

TEST(MinerNonceShare, UsedUpFromTheEndOn)
{
    const nonce_share s = miner_nonce_share(1, 2);
    EXPECT_FALSE(share_used_up(s.start, s));
    EXPECT_FALSE(share_used_up(s.range_end - 1, s));
    EXPECT_TRUE(share_used_up(s.range_end, s));
    EXPECT_TRUE(share_used_up(0xFFFFFFFFu, s));
}

TEST(MinerScanLimit, MeasuredRateTimesTimeLeftFallbackAndShareEnd)
{
    const uint32_t end = 4294967263u;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct case_ { uint32_t nonce_hi; double remaining, rate; uint64_t limit; } cases[] = {
        {1000, 5, 0, 1000 + 262143},                    // no rate measured yet
        {1000, 0, 5e5, 1000 + 262143},                  // the time is up
        {1000, -3, 5e5, 1000 + 262143},                 // past it
        {1000, 0.5, 1.5, 1000 + 262143},                // less than one nonce truncates to none
        {1000, 5, 1000.7, 1000 + 5003},                 // 5003.5 truncated towards zero
        {1000, 60, 2e5, 1000 + 12000000},
        {0, 60, 1e9, end},                              // more than the share holds
        {0, 1e6, 1e12, end},                            // a product far past 2^63
        {end - 10, 5, 0, end},                          // the fallback is cut at the share's end
        {end, 5, 0, end},
        {0xFFFFFFF0u, 5, 0, end},                       // 32-bit arithmetic would wrap below end
        {7, nan, 1e5, 7 + 262143},
        {7, 5, inf, end},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_limit(c.nonce_hi, end, c.remaining, c.rate), c.limit)
            << c.nonce_hi << " " << c.remaining << " s at " << c.rate;
    // A share that ends below 2^32 - 33 cuts the bound just the same.
    EXPECT_EQ(scan_limit(2147483000u, 2147483615u, 60, 1e6), 2147483615u);
    EXPECT_EQ(scan_limit(2147483000u, 2147483615u, 0, 0), 2147483615u);
}

TEST(MinerRenewal, HttpWorkOnAgeOrExhaustion)
{
    const time_t now = 1700000000;
    struct case_ { time_t work_time; int limit; bool exhausted, due; } cases[] = {
        {now - 4, 5, false, false},
        {now - 5, 5, false, true},   // exactly the limit is old enough
        {now - 6, 5, false, true},
        {now, 5, true, true},        // fresh work whose share is used up
        {0, 5, false, true},         // no work fetched yet
        {now - 59, 60, false, false},
        {now - 60, 60, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_work_due(now, c.work_time, c.limit, c.exhausted), c.due)
            << "age " << now - c.work_time << " limit " << c.limit << " exhausted " << c.exhausted;
}

TEST(MinerRenewal, SixtySecondsWhileLongPollingWhateverTheScantime)
{
    for (int scantime : {1, 5, 60, 600}) {
        EXPECT_EQ(work_age_limit(true, scantime), 60) << scantime;
        EXPECT_EQ(work_age_limit(false, scantime), scantime) << scantime;
    }
}

TEST(MinerRenewal, StratumJobsGoStaleAfterTwoMinutes)
{
    const time_t now = 1700000000;
    EXPECT_TRUE(stratum_work_stale(now, 0));  // no job yet
    EXPECT_TRUE(stratum_work_stale(now, now - 120));
    EXPECT_TRUE(stratum_work_stale(now, now - 121));
    EXPECT_FALSE(stratum_work_stale(now, now - 119));
    EXPECT_FALSE(stratum_work_stale(now, now));
}

TEST(MinerSameWork, BytesInFrontOfNonceHiDecide)
{
    work a{};
    for (int i = 0; i < 128; i++) a.data[i] = uint8_t(i * 7 + 1);
    for (int i = 0; i < 32; i++) a.target[i] = uint8_t(i);
    // Every byte position in front of nonce_hi makes a different work; none from it on does,
    // and neither does the target.
    for (int i = 0; i < 128; i++) {
        work b = a;
        b.data[i] ^= 0x01;
        EXPECT_EQ(same_work(&a, &b), i >= 116) << "byte " << i;
    }
    work b = a;
    b.target[31] ^= 0xFF;
    EXPECT_TRUE(same_work(&a, &b));
}

TEST(MinerSameWork, NonceHiIsLittleEndianAtByte116)
{
    work w{};
    memset(w.data, 0xEE, sizeof w.data);
    set_work_nonce_hi(&w, 0x11223344u);
    EXPECT_EQ(w.data[115], 0xEE);
    EXPECT_EQ(w.data[116], 0x44);
    EXPECT_EQ(w.data[117], 0x33);
    EXPECT_EQ(w.data[118], 0x22);
    EXPECT_EQ(w.data[119], 0x11);
    EXPECT_EQ(w.data[120], 0xEE);
    EXPECT_EQ(work_nonce_hi(&w), 0x11223344u);
}

TEST(MinerMeter, KhashTextHasNoDecimalsFromAMillionHashesOn)
{
    struct case_ { double rate; const char* text; } cases[] = {
        {0, "0.00"},
        {1234.5678, "1.23"},
        {210000, "210.00"},
        {999999, "1000.00"},
        {1000000, "1000"},
        {2468500.1, "2469"},
        {123456789012.0, "123456789"},
    };
    for (const auto& c : cases) {
        char text[64];
        format_khash(text, sizeof text, c.rate);
        EXPECT_STREQ(text, c.text) << c.rate;
    }
}

TEST(MinerMeter, TotalOnlyOnceEveryRateIsNonZero)
{
    double sum = -1;
    const double all[] = {1000.5, 2000.25, 3000};
    ASSERT_TRUE(benchmark_total(all, 3, &sum));
    EXPECT_DOUBLE_EQ(sum, 6000.75);
    for (int zero = 0; zero < 3; zero++) {
        double rates[] = {1000.5, 2000.25, 3000};
        rates[zero] = 0;
        sum = -1;
        EXPECT_FALSE(benchmark_total(rates, 3, &sum)) << zero;
        EXPECT_EQ(sum, -1) << zero;
    }
}
