#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/help_text.h"
#include "tests/unit/app/option_fixture.h"

TEST(HelpText, ThirtyFourLinesEachEnded)
{
    const std::string help = help_text;
    int lines = 0;
    for (char c : help) lines += c == '\n';
    EXPECT_EQ(lines, 34);
    EXPECT_EQ(help.back(), '\n');
    EXPECT_EQ(help.substr(0, help.find('\n')), "Usage: tollard [OPTIONS]");
    EXPECT_NE(help.find("\n                          m7        M7 PoW (default)\n"), std::string::npos);
    EXPECT_NE(help.find("\n  -h, --help            display this help text and exit\n"), std::string::npos);
}

TEST(HelpText, HelpAndVersionPrintAndExitZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Standard output goes to standard error in the child, where the death test reads it.
    EXPECT_EXIT((fflush(stdout), dup2(2, 1), print_help()), ::testing::ExitedWithCode(0), exactly(help_text));
    const std::string version = std::string("^veltrum 2\\.4\n built on ") + build_date() +
                                "\n features:\nlibcurl/[^\n]+\n$";
    EXPECT_EXIT((fflush(stdout), dup2(2, 1), print_version()), ::testing::ExitedWithCode(0), version);
}

TEST(HelpText, BuildDateHasNoPaddedDay)
{
    const std::string date = build_date();
    EXPECT_TRUE(matches(date, "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]? [0-9]{4}$")) << date;
    EXPECT_EQ(date.substr(date.size() - 4), std::string(__DATE__).substr(7));
}
