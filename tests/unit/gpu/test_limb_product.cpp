// The multiply-accumulate steps of the product kernels: the 128-bit arithmetic the CPU device
// runs, and the 32-bit multiply-add chains a GPU runs, both against y * x + o + c computed
// from 32-bit pieces. Nothing here runs on a GPU, so the GPU's instruction text is run by a
// small interpreter of the few carry-chain instructions it uses: a wrong register, a chain
// cut one piece short or a lost carry shows as a wrong sum.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/limb_product.h"

namespace {

// y * x + o + c on 32-bit pieces, least significant first; the result has as many pieces as
// y and x together.
std::vector<uint32_t> mad_by_pieces(const std::vector<uint32_t>& y, const std::vector<uint32_t>& x,
                                    const std::vector<uint32_t>& o, const std::vector<uint32_t>& c)
{
    std::vector<uint32_t> r(y.size() + x.size(), 0);
    auto add_at = [&r](size_t at, uint64_t value) {
        for (size_t k = at; value != 0 && k < r.size(); k++) {
            value += r[k];
            r[k] = uint32_t(value);
            value >>= 32;
        }
    };
    for (size_t j = 0; j < x.size(); j++)
        for (size_t k = 0; k < y.size(); k++) add_at(j + k, uint64_t(y[k]) * x[j]);
    for (size_t k = 0; k < o.size(); k++) add_at(k, o[k]);
    for (size_t k = 0; k < c.size(); k++) add_at(k, c[k]);
    return r;
}

std::vector<uint32_t> pieces(std::initializer_list<uint64_t> words)
{
    std::vector<uint32_t> out;
    for (uint64_t w : words) {
        out.push_back(uint32_t(w));
        out.push_back(uint32_t(w >> 32));
    }
    return out;
}

// Runs instruction text of the form "op d, a, b[, c];" over registers %0..%N: the 32-bit
// multiply-adds with carry (mad/madc, .lo/.hi, with or without .cc) and additions with carry
// (add.cc, addc, addc.cc), the carry flag being the condition code's carry bit; and the text's
// own registers in a { } scope (".reg .b64 t<q>; .reg .b32 l<q>, h<q>;"): the 64-bit products
// of mul.wide.u32 into them, split by mov.b64 {lo, hi}, t. At the start of an asm statement the
// flag holds whatever the compiler's code before it left there, so a carry-in before the text's
// first carry-out (madc for mad.cc) is a fault however the numbers come out: it fails the test.
class carry_chain_machine {
public:
    explicit carry_chain_machine(std::vector<uint32_t> registers) : r_(std::move(registers)) {}

    void run(const std::string& text)
    {
        std::stringstream instructions(text);
        std::string instruction;
        while (std::getline(instructions, instruction, ';')) execute(instruction);
    }

    const std::vector<uint32_t>& registers() const { return r_; }

private:
    uint32_t operand(const std::string& token)
    {
        if (token[0] == '%') return r_.at(std::stoul(token.substr(1)));
        if (std::isalpha(static_cast<unsigned char>(token[0]))) {
            const auto local = locals_.find(token);
            if (local == locals_.end()) ADD_FAILURE() << "read of " << token << " before it is written";
            return local == locals_.end() ? 0 : uint32_t(local->second);
        }
        return uint32_t(std::stoul(token));
    }

    void execute(std::string instruction)
    {
        const size_t brace = instruction.find_first_not_of(" \t\n");
        if (brace != std::string::npos && instruction[brace] == '{') instruction.erase(0, brace + 1);
        std::stringstream in(instruction);
        std::string op;
        if (!(in >> op) || op == "}" || op == ".reg") return;  // the blank after the last ';', the scope
        std::vector<std::string> tokens;
        for (std::string t; std::getline(in, t, ',');) {
            const size_t first = t.find_first_not_of(" \t\n{}"), last = t.find_last_not_of(" \t\n{}");
            tokens.push_back(t.substr(first, last - first + 1));
        }
        if (op == "mul.wide.u32") {
            ASSERT_EQ(tokens.size(), 3u) << instruction;
            locals_[tokens[0]] = uint64_t(operand(tokens[1])) * operand(tokens[2]);
            return;
        }
        if (op == "mov.b64") {  // mov.b64 {lo, hi}, t
            ASSERT_EQ(tokens.size(), 3u) << instruction;
            const auto wide = locals_.find(tokens[2]);
            ASSERT_NE(wide, locals_.end()) << instruction;
            const uint64_t value = wide->second;
            locals_[tokens[0]] = uint32_t(value);
            locals_[tokens[1]] = uint32_t(value >> 32);
            return;
        }
        const bool carry_in = op.rfind("madc", 0) == 0 || op.rfind("addc", 0) == 0;
        const bool carry_out = op.find(".cc") != std::string::npos;
        ASSERT_EQ(op.substr(op.size() - 4), ".u32") << op;
        ASSERT_EQ(tokens[0][0], '%') << instruction;
        const size_t d = std::stoul(tokens[0].substr(1));
        uint64_t sum;
        if (op.rfind("mad", 0) == 0) {
            ASSERT_EQ(tokens.size(), 4u) << instruction;
            const uint64_t product = uint64_t(operand(tokens[1])) * operand(tokens[2]);
            const bool high = op.find(".hi") != std::string::npos;
            ASSERT_TRUE(high || op.find(".lo") != std::string::npos) << op;
            sum = (high ? product >> 32 : product & 0xffffffffu) + operand(tokens[3]);
        } else {
            ASSERT_TRUE(op.rfind("add", 0) == 0) << op;
            ASSERT_EQ(tokens.size(), 3u) << instruction;
            sum = uint64_t(operand(tokens[1])) + operand(tokens[2]);
        }
        if (carry_in) {
            if (!carry_set_) ADD_FAILURE() << "carry-in before the chain's first carry-out: " << instruction;
            sum += carry_;
        }
        r_.at(d) = uint32_t(sum);
        if (carry_out) {
            carry_ = uint32_t(sum >> 32);
            carry_set_ = true;
        }
    }

    std::vector<uint32_t> r_;
    std::map<std::string, uint64_t> locals_;  // the text's own registers
    uint32_t carry_ = 0;
    bool carry_set_ = false;  // no .cc instruction has run yet: the flag is unknown
};

struct limb_case {
    t4_t y, x, o, c;
};

constexpr uint64_t ones = ~uint64_t(0);

// The extremes (every operand all ones: the largest carries everywhere), single set bits,
// words that are zero or one, then random values.
std::vector<limb_case> limb_cases()
{
    std::vector<limb_case> cases = {
        {{ones, ones}, {ones, ones}, {ones, ones}, {ones, ones}},
        {{ones, ones}, {ones, ones}, {0, 0}, {ones, ones}},
        {{ones, ones}, {ones, ones}, {ones, ones}, {0, 0}},
        {{0, 0}, {ones, ones}, {ones, ones}, {ones, ones}},
        {{0, 1}, {0, 1}, {0, 0}, {0, 0}},
        {{1ull << 63, 0}, {1ull << 63, 0}, {0, 0}, {0, 0}},
        {{0, ones}, {ones, 0}, {ones, 0}, {0, ones}},
        {{ones, 0}, {0, ones}, {0, ones}, {ones, 0}},
        {{0xffffffffull, 0xffffffff00000000ull}, {0xffffffff00000000ull, 0xffffffffull}, {ones, ones}, {ones, ones}},
        // y * x + o is 2^(32k) - 1 and c is 1: the carry of the last addition ripples up to
        // piece k (k = 2, 3 in the low words; 4, 5, 6, 7 in the limbs).
        {{ones, ones}, {0, 1}, {0, 0}, {0, 1}},
        {{ones, ones}, {0, 1ull << 32}, {0, 0xffffffffull}, {0, 1}},
        {{ones, ones}, {1, 0}, {0, ones}, {0, 1}},
        {{ones, ones}, {1ull << 32, 0}, {0xffffffffull, ones}, {0, 1}},
    };
    std::mt19937_64 random(20261222);
    for (int n = 0; n < 2000; n++)
        cases.push_back({{random(), random()}, {random(), random()}, {random(), random()}, {random(), random()}});
    return cases;
}

TEST(LimbProduct, WordStepIsTheExactSumOnTheCpuDevice)
{
    for (const limb_case& t : limb_cases()) {
        // The cases' low words as 64-bit operands.
        uint64_t carry = t.c.low;
        const uint64_t low = word_mad(t.y.low, t.x.low, t.o.low, carry);
        const std::vector<uint32_t> expected = mad_by_pieces(pieces({t.y.low}), pieces({t.x.low}), pieces({t.o.low}), pieces({t.c.low}));
        ASSERT_EQ(pieces({low, carry}), expected) << std::hex << t.y.low << " " << t.x.low << " " << t.o.low << " " << t.c.low;
    }
}

// The half step on x's low half (its top half set in the inputs, which must not be read),
// against the word step on x with the top half cleared: the extremes (all ones) carry into the
// accumulator's top piece.
TEST(LimbProduct, HalfWordStepIsTheExactSumOnTheCpuDevice)
{
    for (const limb_case& t : limb_cases()) {
        uint64_t carry = t.c.low, expected_carry = t.c.low;
        const uint64_t low = half_word_mad(t.y.low, t.x.low, t.o.low, carry);
        const uint64_t expected = word_mad(t.y.low, t.x.low & 0xffffffffu, t.o.low, expected_carry);
        ASSERT_EQ(low, expected) << std::hex << t.y.low << " " << t.x.low;
        ASSERT_EQ(carry, expected_carry) << std::hex << t.y.low << " " << t.x.low;
    }
}

TEST(LimbProduct, GpuHalfWordChainIsTheExactSum)
{
    for (const limb_case& t : limb_cases()) {
        // %0..%3 accumulator (o, then zeros), %4..%5 y, %6 x's low half, %7..%8 c.
        std::vector<uint32_t> registers = pieces({t.o.low, 0});
        for (uint32_t p : pieces({t.y.low})) registers.push_back(p);
        registers.push_back(uint32_t(t.x.low));
        for (uint32_t p : pieces({t.c.low})) registers.push_back(p);
        carry_chain_machine machine(registers);
        machine.run(TOLLARD_PTX_HALF_WORD_MAD);
        const std::vector<uint32_t> got(machine.registers().begin(), machine.registers().begin() + 4);
        ASSERT_EQ(got, mad_by_pieces(pieces({t.y.low}), {uint32_t(t.x.low), 0}, pieces({t.o.low}), pieces({t.c.low})))
            << std::hex << t.y.low << " " << t.x.low << " " << t.o.low << " " << t.c.low;
    }
}

TEST(LimbProduct, LimbStepIsTheExactSumOnTheCpuDevice)
{
    for (const limb_case& t : limb_cases()) {
        t4_t carry = t.c;
        const t4_t low = limb_mad(t.y, t.x, t.o, carry);
        const std::vector<uint32_t> expected = mad_by_pieces(pieces({t.y.low, t.y.high}), pieces({t.x.low, t.x.high}),
                                                             pieces({t.o.low, t.o.high}), pieces({t.c.low, t.c.high}));
        ASSERT_EQ(pieces({low.low, low.high, carry.low, carry.high}), expected)
            << std::hex << t.y.high << ":" << t.y.low << " " << t.x.high << ":" << t.x.low;
    }
}

TEST(LimbProduct, GpuWordChainIsTheExactSum)
{
    for (const limb_case& t : limb_cases()) {
        // %0..%3 accumulator (o, then zeros), %4..%5 y, %6..%7 x, %8..%9 c.
        std::vector<uint32_t> registers = pieces({t.o.low, 0});
        for (uint64_t w : {t.y.low, t.x.low, t.c.low})
            for (uint32_t p : pieces({w})) registers.push_back(p);
        carry_chain_machine machine(registers);
        machine.run(TOLLARD_PTX_WORD_MAD);
        const std::vector<uint32_t> got(machine.registers().begin(), machine.registers().begin() + 4);
        ASSERT_EQ(got, mad_by_pieces(pieces({t.y.low}), pieces({t.x.low}), pieces({t.o.low}), pieces({t.c.low})))
            << std::hex << t.y.low << " " << t.x.low << " " << t.o.low << " " << t.c.low;
    }
}

TEST(LimbProduct, GpuLimbChainIsTheExactSum)
{
    for (const limb_case& t : limb_cases()) {
        // %0..%7 accumulator (o, then zeros), %8..%11 y, %12..%15 x, %16..%19 c.
        std::vector<uint32_t> registers = pieces({t.o.low, t.o.high, 0, 0});
        for (const t4_t& limb : {t.y, t.x, t.c})
            for (uint32_t p : pieces({limb.low, limb.high})) registers.push_back(p);
        carry_chain_machine machine(registers);
        machine.run(TOLLARD_PTX_LIMB_MAD);
        const std::vector<uint32_t> got(machine.registers().begin(), machine.registers().begin() + 8);
        ASSERT_EQ(got, mad_by_pieces(pieces({t.y.low, t.y.high}), pieces({t.x.low, t.x.high}),
                                     pieces({t.o.low, t.o.high}), pieces({t.c.low, t.c.high})))
            << std::hex << t.y.high << ":" << t.y.low << " " << t.x.high << ":" << t.x.low << " o " << t.o.high << ":"
            << t.o.low << " c " << t.c.high << ":" << t.c.low;
    }
}

// A row's chains, TOLLARD_PTX_ROW_MAD_q: x of q pieces, the accumulator's open columns below
// 2^(32q) (as in a product: below x), the top word zero.
struct row_chain {
    const char* text;
    size_t q;
};
const row_chain row_chains[] = {{TOLLARD_PTX_ROW_MAD_16, 16}, {TOLLARD_PTX_ROW_MAD_8, 8}, {TOLLARD_PTX_ROW_MAD_6, 6},
                                {TOLLARD_PTX_ROW_MAD_5, 5}};

// Registers of a row chain: the accumulator (2m + 2 pieces, m = ceil(q / 2)), y, then x.
size_t row_accumulator(size_t q) { return 2 * ((q + 1) / 2) + 2; }

// The extremes (all ones everywhere: every chain's carry runs to its last piece), one factor
// 1 against all ones (the carries of the open columns alone), then random values.
std::vector<std::vector<uint32_t>> row_cases(size_t q)
{
    const uint32_t all = 0xffffffffu;
    std::vector<std::vector<uint32_t>> cases;  // the open columns (q pieces), y (2), x (q)
    auto make = [&](uint32_t o, uint32_t y0, uint32_t y1, uint32_t x) {
        std::vector<uint32_t> c(q, o);
        c.push_back(y0);
        c.push_back(y1);
        c.insert(c.end(), q, x);
        return c;
    };
    cases.push_back(make(all, all, all, all));
    cases.push_back(make(0, all, all, all));
    cases.push_back(make(all, 1, 0, all));
    cases.push_back(make(all, 0, 1, all));
    std::vector<uint32_t> one_x = make(all, all, all, 0);
    one_x[q + 2] = 1;
    cases.push_back(one_x);
    std::mt19937_64 random(20270104);
    for (int n = 0; n < 2000; n++) {
        std::vector<uint32_t> c(2 * q + 2);
        for (uint32_t& p : c) p = uint32_t(random());
        cases.push_back(c);
    }
    return cases;
}

TEST(LimbProduct, GpuRowChainsAreTheExactSum)
{
    for (const row_chain& chain : row_chains) {
        const size_t q = chain.q, acc = row_accumulator(q);
        for (const std::vector<uint32_t>& c : row_cases(q)) {
            const std::vector<uint32_t> open(c.begin(), c.begin() + q), y(c.begin() + q, c.begin() + q + 2),
                x(c.begin() + q + 2, c.end());
            std::vector<uint32_t> registers = open;
            registers.resize(acc, 0);
            registers.insert(registers.end(), y.begin(), y.end());
            registers.insert(registers.end(), x.begin(), x.end());
            carry_chain_machine machine(registers);
            machine.run(chain.text);
            std::vector<uint32_t> expected = mad_by_pieces(y, x, open, {});
            expected.resize(acc, 0);
            const std::vector<uint32_t> got(machine.registers().begin(), machine.registers().begin() + acc);
            ASSERT_EQ(got, expected) << "q " << q << " y " << std::hex << y[1] << ":" << y[0] << " x0 " << x[0];
            for (size_t k = acc; k < registers.size(); k++)
                ASSERT_EQ(machine.registers()[k], registers[k]) << "q " << q << ": input %" << k << " written";
        }
    }
}

// The rows on the host (word_row_mad's portable form, the word steps) against the exact sum,
// for the shapes of the tail's products.
TEST(LimbProduct, WordRowIsTheExactSumOnTheCpuDevice)
{
    std::mt19937_64 random(20270105);
    auto check = [&random]<uint32_t m, bool top_half>() {
        for (int n = 0; n < 500; n++) {
            uint64_t x[m], out[m + 1];
            const uint64_t y = n == 0 ? ones : random();
            for (uint32_t j = 0; j < m; j++) x[j] = n == 0 ? ones : random();
            if (top_half) x[m - 1] &= 0xffffffffu;
            for (uint32_t j = 0; j < m; j++) out[j] = n == 0 ? x[j] : random() % (x[j] | 1);  // below x
            std::vector<uint32_t> xs, os;
            for (uint32_t j = 0; j < m; j++) {
                for (uint32_t p : pieces({x[j]})) xs.push_back(p);
                for (uint32_t p : pieces({out[j]})) os.push_back(p);
            }
            std::vector<uint32_t> expected = mad_by_pieces(pieces({y}), xs, os, {});
            word_row_mad<m, top_half>(y, x, out);
            std::vector<uint32_t> got;
            for (uint32_t j = 0; j <= m; j++)
                for (uint32_t p : pieces({out[j]})) got.push_back(p);
            ASSERT_EQ(got, expected) << "m " << m << " y " << std::hex << y;
        }
    };
    check.template operator()<8, false>();
    check.template operator()<4, false>();
    check.template operator()<3, false>();
    check.template operator()<3, true>();
}

TEST(LimbProduct, CarryInBeforeTheFirstCarryOutFails)
{
    // Each chain opened with madc/addc in place of its first mad.cc/add.cc: with the flag at 0
    // the sums would still come out right, on a GPU it adds a stray carry. The same texts run
    // again on a machine whose flag was set first are accepted.
    const std::string word = TOLLARD_PTX_WORD_MAD, half = TOLLARD_PTX_HALF_WORD_MAD, limb = TOLLARD_PTX_LIMB_MAD;
    std::vector<std::string> all_chains = {word, half, limb};
    for (const row_chain& row : row_chains) all_chains.push_back(row.text);
    for (const std::string& chain : all_chains) {
        // The first carry-out instruction (mad.cc or add.cc) made a carry-in one.
        const size_t mad = chain.find("mad."), add = chain.find("add.cc");
        const size_t first = std::min(mad, add);
        ASSERT_NE(first, std::string::npos);
        const std::string opened_with_carry =
            chain.substr(0, first) + (first == mad ? "madc" : "addc") + chain.substr(first + 3);
        EXPECT_NONFATAL_FAILURE(carry_chain_machine(std::vector<uint32_t>(40)).run(opened_with_carry),
                                "carry-in before the chain's first carry-out");
        carry_chain_machine primed(std::vector<uint32_t>(40));
        primed.run("add.cc.u32 %0, %0, 0;" + opened_with_carry);
    }
    EXPECT_NONFATAL_FAILURE(carry_chain_machine(std::vector<uint32_t>(4)).run("addc.u32 %0, %1, %2;"),
                            "carry-in before the chain's first carry-out");
}

TEST(LimbProduct, GpuChainsWriteOnlyTheAccumulator)
{
    // The inputs are read-only operands of the asm statements: no instruction may name them as
    // its destination.
    struct chain {
        const char* text;
        size_t accumulator;
        size_t operands;
    } chains[] = {{TOLLARD_PTX_WORD_MAD, 4, 10}, {TOLLARD_PTX_HALF_WORD_MAD, 4, 9}, {TOLLARD_PTX_LIMB_MAD, 8, 20}};
    for (const chain& c : chains) {
        std::vector<uint32_t> registers(c.operands);
        for (size_t k = 0; k < registers.size(); k++) registers[k] = uint32_t(0x1000 + k);
        carry_chain_machine machine(registers);
        machine.run(c.text);
        for (size_t k = c.accumulator; k < c.operands; k++) EXPECT_EQ(machine.registers()[k], 0x1000 + k) << "%" << k;
    }
}

}  // namespace
