#include <gtest/gtest.h>

#include "work/miner.h"

// Every nonce of a miner's share, its first, its last and the ones the shares leave out between
// them, belongs to that miner: a share's verdict is credited to the device that found it.
TEST(NonceOwner, EveryShareBelongsToItsMiner)
{
    for (int threads : {1, 2, 3, 15, 64, 9999}) {
        for (int id : {0, 1, threads / 2, threads - 1}) {
            if (id >= threads) continue;
            const nonce_share share = miner_nonce_share(id, threads);
            EXPECT_EQ(nonce_owner(share.start, threads), id) << threads << " " << id;
            EXPECT_EQ(nonce_owner(share.range_end, threads), id) << threads << " " << id;
            EXPECT_EQ(nonce_owner(share.range_end + 31, threads), id) << threads << " " << id;
        }
        EXPECT_EQ(nonce_owner(UINT32_MAX, threads), threads - 1) << threads;
    }
}
