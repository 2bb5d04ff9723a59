#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "tests/unit/app/option_fixture.h"

namespace {

// What the scanner answered, one entry per call: the letter, then its argument after "=".
std::vector<std::string> scan_all(argument_vector& args, int* left_over)
{
    option_scanner scanner;
    option_scanner_start(&scanner, args.argc(), args.argv());
    std::vector<std::string> seen;
    char* argument;
    for (int key; (key = short_option_scanner(&scanner, &argument)) != scan_end;) {
        std::string entry(1, char(key));
        if (argument) entry.append("=").append(argument);
        seen.push_back(entry);
        if (key == '?') break;  // option_switch would exit here
    }
    *left_over = scanner.index;
    return seen;
}

}  // namespace

TEST(ShortOptionScanner, ClustersArgumentsAndEnds)
{
    struct case_ {
        std::vector<std::string> args;
        std::vector<std::string> expected;
        int left_over;  // index of the first argument not consumed
    } cases[] = {
        {{"tollard", "-t4"}, {"t=4"}, 2},
        {{"tollard", "-t", "4"}, {"t=4"}, 3},
        {{"tollard", "-Dq"}, {"D", "q"}, 2},
        {{"tollard", "/D", "/t2"}, {"D", "t=2"}, 3},
        {{"tollard", "-Dt", "-5"}, {"D", "t=-5"}, 3},       // the next argument, whatever it is
        {{"tollard", "-p", "-D"}, {"p=-D"}, 3},
        {{"tollard", "-Dohost:1", "-q"}, {"D", "o=host:1", "q"}, 3},
        {{"tollard", "-a", "m7"}, {"a=m7"}, 3},              // scanned; option_switch refuses it
        {{"tollard", "-t"}, {"?"}, 2},                       // argument missing at the end
        {{"tollard", "-z"}, {"?"}, 2},
        {{"tollard", "-Dz"}, {"D", "?"}, 2},
        {{"tollard", "-:"}, {"?"}, 2},
        {{"tollard", "/"}, {"?"}, 2},
        {{"tollard", "-D/"}, {"D", "?"}, 2},
        {{"tollard", "--url=x"}, {"?"}, 1},                  // long options do not exist
        {{"tollard", "--benchmark"}, {"?"}, 1},
        {{"tollard", "-"}, {}, 2},
        {{"tollard", "-D", "-"}, {"D"}, 3},
        {{"tollard", "--", "-D"}, {}, 2},
        {{"tollard", "-", "extra"}, {}, 2},
        {{"tollard", "host", "-D"}, {}, 1},
        {{"tollard"}, {}, 1},
    };
    for (const auto& c : cases) {
        argument_vector args(c.args);
        int left_over = 0;
        const auto seen = scan_all(args, &left_over);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(seen, c.expected) << line;
        if (c.expected.empty() || c.expected.back() != "?") {
            EXPECT_EQ(left_over, c.left_over) << line;
        }
    }
}

TEST(ShortOptionScanner, ArgumentPointsIntoTheArgumentVector)
{
    // Masking works on the process's own argument text, so the scanner must hand out pointers
    // into argv rather than copies.
    argument_vector args({"tollard", "-psecret", "-u", "name"});
    option_scanner scanner;
    option_scanner_start(&scanner, args.argc(), args.argv());
    char* argument;
    ASSERT_EQ(short_option_scanner(&scanner, &argument), 'p');
    EXPECT_EQ(argument, args.argv()[1] + 2);
    ASSERT_EQ(short_option_scanner(&scanner, &argument), 'u');
    EXPECT_EQ(argument, args.argv()[3]);
}
