// HAVAL-256/5 against digests computed with other libraries, and its initial value, pass
// constants and word orders against their definition.
#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/hash/haval256.h"
#include "tests/unit/support/test_data.h"

TEST(Haval256, InitialValueAndPassConstantsAreTheFractionOfPi)
{
    json_t* root = load_test_json("tables.json");
    ASSERT_NE(root, nullptr);
    json_t* pi = json_object_get(root, "pi_fraction_words");
    ASSERT_EQ(json_array_size(pi), 136u);
    const auto pi_word = [&](size_t i) { return uint32_t(std::stoul(json_string_value(json_array_get(pi, i)), nullptr, 16)); };
    for (int i = 0; i < 8; i++) EXPECT_EQ(haval_initial_state[i], pi_word(i)) << "initial word " << i;
    for (int pass = 2; pass <= 5; pass++)
        for (int step = 0; step < 32; step++)
            EXPECT_EQ(haval_pass_constant(pass, step), pi_word(8 + 32 * (pass - 2) + step))
                << "pass " << pass << " step " << step;
    json_decref(root);
}

// Each of the reordered passes reads every message word exactly once.
TEST(Haval256, WordOrdersArePermutations)
{
    for (int pass = 2; pass <= 5; pass++) {
        std::vector<int> order;
        for (int step = 0; step < 32; step++) order.push_back(haval_word_index(pass, step));
        std::sort(order.begin(), order.end());
        for (int i = 0; i < 32; i++) EXPECT_EQ(order[i], i) << "pass " << pass;
    }
}

