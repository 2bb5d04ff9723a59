#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/snapshot.h"
#include "net/hex.h"

TEST(Snapshot, AnswersAreCreditedInOrderToTheDevicesThatSentThem)
{
    snapshot_begin(3);
    const double t = snapshot_clock();
    snapshot_share_sent(2, t - 0.2);
    snapshot_share_sent(0, t - 0.03);
    snapshot_share_sent(1, t);
    snapshot_share_unsent();  // device 1's share never went out
    snapshot_share_answered(true, nullptr);
    snapshot_share_answered(false, "low difficulty\x1b[2J share");
    snapshot_share_answered(true, nullptr);  // nothing pending: counted, credited to no device
    snapshot_share_stale();
    snapshot_share_invalid(1);

    const snapshot_copy s = snapshot_read();
    EXPECT_EQ(s.accepted, 2u);
    EXPECT_EQ(s.rejected, 1u);
    EXPECT_EQ(s.stale, 1u);
    EXPECT_EQ(s.invalid, 1u);
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_EQ(s.devices[2].accepted, 1u);
    EXPECT_EQ(s.devices[0].rejected, 1u);
    EXPECT_EQ(s.devices[0].accepted + s.devices[1].accepted + s.devices[1].rejected, 0u);
    EXPECT_EQ(s.devices[1].invalid, 1u);
    EXPECT_EQ(s.last_reject_reason, "low difficulty\\x1b[2J share");  // made safe
    EXPECT_NE(s.last_share, 0);
    // Two latencies, about 0.2 s and 0.03 s: one in the (0.1, 0.25] bucket, one in (0.025, 0.05].
    EXPECT_EQ(s.latency_count, 2u);
    EXPECT_EQ(s.latency_counts[4], 1u);
    EXPECT_EQ(s.latency_counts[2], 1u);
    EXPECT_NEAR(s.latency_sum, 0.23, 0.02);
    EXPECT_NEAR(s.pool.latency, 0.03, 0.02);
}

TEST(Snapshot, ALostConnectionForgetsItsUnansweredSharesAndCountsReconnects)
{
    snapshot_begin(2);
    snapshot_pool_set("stratum+tcp://worker:pa55@pool.example:3333", "stratum", false);
    snapshot_pool_connected(true);
    snapshot_share_sent(1, snapshot_clock());
    snapshot_pool_connected(false);
    snapshot_pool_connected(true);
    snapshot_pool_connected(true);  // still the same connection
    snapshot_share_sent(0, snapshot_clock());
    snapshot_share_answered(true, nullptr);

    const snapshot_copy s = snapshot_read();
    EXPECT_EQ(s.devices[0].accepted, 1u);  // not device 1, whose share died with its connection
    EXPECT_EQ(s.devices[1].accepted, 0u);
    EXPECT_EQ(s.pool.reconnects, 1u);
    EXPECT_TRUE(s.pool.connected);
    EXPECT_EQ(s.pool.url, "stratum+tcp://pool.example:3333");
    EXPECT_EQ(s.pool.protocol, "stratum");
}

TEST(Snapshot, HashesAndExpectedSharesPerDevice)
{
    snapshot_begin(2);
    uint8_t target[32];
    target_from_difficulty(target, 1.0 / 65536);  // difficulty 1: one share in 2^32 / 65535 hashes
    const double chance = share_chance(target);
    EXPECT_DOUBLE_EQ(chance * 4294967296.0, 65535.0);
    snapshot_count_hashes(0, 1000000, chance);
    snapshot_count_hashes(0, 500, chance);
    snapshot_count_hashes(1, 7, 0.5);
    snapshot_count_hashes(2, 9, 0.5);   // no such device: ignored
    snapshot_count_hashes(-1, 9, 0.5);
    const snapshot_copy s = snapshot_read();
    EXPECT_EQ(s.devices[0].hashes, 1000500u);
    EXPECT_DOUBLE_EQ(s.devices[0].expected, 1000000 * chance + 500 * chance);
    EXPECT_EQ(s.devices[1].hashes, 7u);
    EXPECT_DOUBLE_EQ(s.devices[1].expected, 3.5);
}

TEST(Snapshot, DifficultyOfATargetUndoesTargetFromDifficulty)
{
    for (double difficulty : {0.125, 1.0, 3.0, 1024.0, 65536.0, 1e9, 3e12}) {
        uint8_t target[32];
        target_from_difficulty(target, difficulty / 65536);
        EXPECT_NEAR(difficulty_of_target(target) / difficulty, 1.0, 1e-9) << difficulty;
    }
    const uint8_t zero[32] = {};
    EXPECT_EQ(difficulty_of_target(zero), 0);
    EXPECT_EQ(share_chance(zero), 0);
}

TEST(Snapshot, UrlWithoutCredentials)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"stratum+tcp://user:pass@pool.example:3333", "stratum+tcp://pool.example:3333"},
        {"stratum+ssl://user@pool.example:3334", "stratum+ssl://pool.example:3334"},
        {"http://rpc:p%40ss@127.0.0.1:8332/path?a=b@c", "http://127.0.0.1:8332/path?a=b@c"},
        {"http://a:b@c@host:1", "http://host:1"},
        {"http://127.0.0.1:8332", "http://127.0.0.1:8332"},
        {"host:1/x@y", "host:1/x@y"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_without_credentials(c.in), c.out) << c.in;
    EXPECT_EQ(url_without_credentials(nullptr), "");
}
