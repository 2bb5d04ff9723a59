// The multiply-accumulate steps of the product kernels: the 128-bit arithmetic the CPU device
// runs, and the 32-bit multiply-add rows a GPU runs, both against y * x + o + c computed
// from 32-bit pieces. Nothing here runs on a GPU: the word step's rows are C++ and run here as
// they are; the limb step's instruction text is run by a small interpreter of the few
// instructions it uses: a wrong register, a row cut one piece short or a lost carry shows as a
// wrong sum.
#include <gtest/gtest.h>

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

// Runs instruction text of the form "op d, a, b[, c];" over registers %0..%N and the block's
// own registers (".reg .u32 lo, hi;" inside "{ ... }"): the 32-bit multiply-adds with carry
// (mad/madc, .lo/.hi, with or without .cc), additions with carry (add.cc, addc, addc.cc), the
// 64-bit multiply-add of 32-bit operands (mad.wide.u32), the widening (cvt.u64.u32) and the
// split of a 64-bit register into two (mov.b64 {lo, hi}, t), the carry flag being the
// condition code's carry bit. A block register read before it is written holds a poison value
// that shows as a wrong sum.
class carry_chain_machine {
public:
    explicit carry_chain_machine(std::vector<uint32_t> registers) : r_(std::move(registers)) {}

    void run(const std::string& text)
    {
        std::stringstream instructions(text);
        std::string instruction;
        while (std::getline(instructions, instruction, ';')) execute(trimmed_of_scope(instruction));
    }

    const std::vector<uint32_t>& registers() const { return r_; }

private:
    static std::string trim(const std::string& t)
    {
        const size_t first = t.find_first_not_of(" \t\n"), last = t.find_last_not_of(" \t\n");
        return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    }

    // The braces that open and close the block's scope, not those of mov.b64's register pair.
    static std::string trimmed_of_scope(std::string instruction)
    {
        instruction = trim(instruction);
        while (!instruction.empty() && (instruction[0] == '{' || instruction[0] == '}'))
            instruction = trim(instruction.substr(1));
        return instruction;
    }

    uint64_t operand(const std::string& token) const
    {
        if (token[0] == '%') return r_.at(std::stoul(token.substr(1)));
        if (std::isdigit(static_cast<unsigned char>(token[0]))) return std::stoull(token);
        return named_.at(token);
    }

    void write(const std::string& token, uint64_t value)
    {
        if (token[0] == '%') {
            r_.at(std::stoul(token.substr(1))) = uint32_t(value);
            return;
        }
        ASSERT_TRUE(named_.count(token)) << "undeclared " << token;
        named_[token] = value;
    }

    void execute(const std::string& instruction)
    {
        std::stringstream in(instruction);
        std::string op;
        if (!(in >> op)) return;  // the blank after the last ';'
        std::string rest;
        std::getline(in, rest);
        if (op == ".reg") {
            std::stringstream names(rest.substr(rest.find_first_of(" \t", rest.find_first_not_of(" \t"))));
            for (std::string name; std::getline(names, name, ',');) named_[trim(name)] = poison;
            return;
        }
        if (op == "mov.b64") {
            // mov.b64 {lo, hi}, t: the pair is split at its comma below, so rejoin it.
            const size_t open = rest.find('{'), comma = rest.find(','), close = rest.find('}');
            ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << instruction;
            const uint64_t value = operand(trim(rest.substr(rest.find(',', close) + 1)));
            write(trim(rest.substr(open + 1, comma - open - 1)), uint32_t(value));
            write(trim(rest.substr(comma + 1, close - comma - 1)), uint32_t(value >> 32));
            return;
        }
        std::vector<std::string> tokens;
        std::stringstream operands(rest);
        for (std::string t; std::getline(operands, t, ',');) tokens.push_back(trim(t));
        ASSERT_EQ(op.substr(op.size() - 4), ".u32") << op;
        if (op == "cvt.u64.u32") {
            ASSERT_EQ(tokens.size(), 2u) << instruction;
            write(tokens[0], uint32_t(operand(tokens[1])));
            return;
        }
        if (op == "mad.wide.u32") {
            ASSERT_EQ(tokens.size(), 4u) << instruction;
            write(tokens[0], uint32_t(operand(tokens[1])) * uint64_t(uint32_t(operand(tokens[2]))) + operand(tokens[3]));
            return;
        }
        const bool carry_in = op.rfind("madc", 0) == 0 || op.rfind("addc", 0) == 0;
        const bool carry_out = op.find(".cc") != std::string::npos;
        uint64_t sum;
        if (op.rfind("mad", 0) == 0) {
            ASSERT_EQ(tokens.size(), 4u) << instruction;
            const uint64_t product = uint64_t(uint32_t(operand(tokens[1]))) * uint32_t(operand(tokens[2]));
            const bool high = op.find(".hi") != std::string::npos;
            ASSERT_TRUE(high || op.find(".lo") != std::string::npos) << op;
            sum = (high ? product >> 32 : product & 0xffffffffu) + uint32_t(operand(tokens[3]));
        } else {
            ASSERT_TRUE(op.rfind("add", 0) == 0) << op;
            ASSERT_EQ(tokens.size(), 3u) << instruction;
            sum = uint64_t(uint32_t(operand(tokens[1]))) + uint32_t(operand(tokens[2]));
        }
        if (carry_in) sum += carry_;
        write(tokens[0], uint32_t(sum));
        if (carry_out) carry_ = uint32_t(sum >> 32);
    }

    static constexpr uint64_t poison = 0x5a5a5a5a5a5a5a5aull;
    std::vector<uint32_t> r_;
    std::map<std::string, uint64_t> named_;
    uint32_t carry_ = 0;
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

TEST(LimbProduct, GpuRowsOnPiecesAreTheExactSum)
{
    // The word step's GPU form (N = 2) and the same rows four pieces wide.
    for (const limb_case& t : limb_cases()) {
        const std::vector<uint32_t> y = pieces({t.y.low}), x = pieces({t.x.low}), o = pieces({t.o.low}),
                                    c = pieces({t.c.low});
        std::vector<uint32_t> r = {o[0], o[1], 0x5a5a5a5a, 0x5a5a5a5a};
        mad_rows_wide<2>(y.data(), x.data(), c.data(), r.data());
        ASSERT_EQ(r, mad_by_pieces(y, x, o, c)) << std::hex << t.y.low << " " << t.x.low << " " << t.o.low << " " << t.c.low;

        const std::vector<uint32_t> y4 = pieces({t.y.low, t.y.high}), x4 = pieces({t.x.low, t.x.high}),
                                    o4 = pieces({t.o.low, t.o.high}), c4 = pieces({t.c.low, t.c.high});
        std::vector<uint32_t> r4 = o4;
        r4.resize(8, 0x5a5a5a5a);
        mad_rows_wide<4>(y4.data(), x4.data(), c4.data(), r4.data());
        ASSERT_EQ(r4, mad_by_pieces(y4, x4, o4, c4))
            << std::hex << t.y.high << ":" << t.y.low << " " << t.x.high << ":" << t.x.low;
    }
}

TEST(LimbProduct, GpuLimbChainIsTheExactSum)
{
    for (const limb_case& t : limb_cases()) {
        // %0..%7 accumulator (o, then pieces the chain writes before it reads them: poison),
        // %8..%11 y, %12..%15 x, %16..%19 c.
        std::vector<uint32_t> registers = pieces({t.o.low, t.o.high, 0x5a5a5a5a5a5a5a5aull, 0x5a5a5a5a5a5a5a5aull});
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

TEST(LimbProduct, GpuLimbChainWritesOnlyTheAccumulator)
{
    // The inputs are read-only operands of the asm statement: no instruction may name them as
    // its destination.
    std::vector<uint32_t> registers(20);
    for (size_t k = 0; k < registers.size(); k++) registers[k] = uint32_t(0x1000 + k);
    carry_chain_machine machine(registers);
    machine.run(TOLLARD_PTX_LIMB_MAD);
    for (size_t k = 8; k < registers.size(); k++) EXPECT_EQ(machine.registers()[k], 0x1000 + k) << "%" << k;
}

}  // namespace
