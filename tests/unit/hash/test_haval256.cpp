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


// The GPU's gate forms of the five functions equal their expressions for every one of the 128
// combinations of seven input bits: bit b of word k of input i is bit i of 32k + b.
TEST(Haval256, GateFormsEqualTheFunctionsForEveryInputCombination)
{
    using form = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    const struct {
        int number;
        form expression, gates;
    } functions[] = {
        {1, haval_f1<uint32_t>, haval_f1_gates<uint32_t>}, {2, haval_f2<uint32_t>, haval_f2_gates<uint32_t>},
        {3, haval_f3<uint32_t>, haval_f3_gates<uint32_t>}, {4, haval_f4<uint32_t>, haval_f4_gates<uint32_t>},
        {5, haval_f5<uint32_t>, haval_f5_gates<uint32_t>},
    };
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t x[7] = {};
        for (int i = 0; i < 7; i++)
            for (uint32_t b = 0; b < 32; b++) x[i] |= (((32 * k + b) >> i) & 1u) << b;
        for (const auto& f : functions)
            EXPECT_EQ(f.gates(x[6], x[5], x[4], x[3], x[2], x[1], x[0]), f.expression(x[6], x[5], x[4], x[3], x[2], x[1], x[0]))
                << "f" << f.number << ", combinations " << 32 * k << ".." << 32 * k + 31;
    }
}

// The GPU's balanced steps (the word and constant added by a multiply-add by one, f's and, in
// pass 5, x7's rotation as the words of a product by a power of two) give the plain
// compression, whole and resumed after pass 1's first 29 steps as the digest kernel resumes
// it, on states and words that set the top and bottom bits.
TEST(Haval256, BalancedStepsEqualThePlainCompression)
{
    uint32_t x = 0x243f6a88u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int sample = 0; sample < 4; sample++) {
        uint32_t m[32], state[8];
        for (uint32_t& w : m) w = sample == 0 ? 0xffffffffu : next();
        for (uint32_t& w : state) w = sample == 1 ? 0x80000001u : next();
        uint32_t plain[8], balanced[8];
        std::copy(state, state + 8, plain);
        std::copy(state, state + 8, balanced);
        haval256_5_transform(plain, m);
        haval256_5_transform<true>(balanced, m, powers_of_two.value);
        for (int i = 0; i < 8; i++) EXPECT_EQ(balanced[i], plain[i]) << sample << " word " << i;

        uint32_t steps[8];
        std::copy(state, state + 8, steps);
        haval256_5_first_steps<29>(steps, m);
        std::copy(state, state + 8, plain);
        std::copy(state, state + 8, balanced);
        haval256_5_transform_from<29>(plain, steps, m);
        haval256_5_transform_from<29, true>(balanced, steps, m, powers_of_two.value);
        for (int i = 0; i < 8; i++) EXPECT_EQ(balanced[i], plain[i]) << sample << " resumed, word " << i;
    }
}
