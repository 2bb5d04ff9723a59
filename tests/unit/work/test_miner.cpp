#include <gtest/gtest.h>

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
