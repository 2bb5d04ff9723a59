#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "base/log.h"
#include "tests/unit/app/option_fixture.h"
#include "tests/unit/support/test_data.h"

namespace {

// Seconds since the epoch of a local "YYYY-MM-DD hh:mm:ss".
time_t local_seconds(const std::string& stamp)
{
    struct tm t = {};
    sscanf(stamp.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
           &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return mktime(&t);
}

}  // namespace

TEST(LogMessage, OneStampedLinePerCall)
{
    const time_t before = time(nullptr);
    const std::string out = capture_stderr([] { log_message(LOG_DEBUG, "value %d of '%s' %.2f%%", 42, "x", 99.5); });
    const time_t after = time(nullptr);

    std::vector<std::string> m;
    ASSERT_TRUE(matches(out, "^\\[([0-9]+-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})\\] value 42 of 'x' 99\\.50%\n$", &m))
        << out;
    const time_t stamped = local_seconds(m[1]);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST(LogMessage, OwnNewlineGivesAnEmptyLine)
{
    const std::string out = capture_stderr([] { log_message(LOG_ERR, "ends with a newline\n"); });
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 21), "ends with a newline\n\n");
}

TEST(LogMessage, LongMessagesAreWhole)
{
    const std::string text(5000, 'm');
    const std::string out = capture_stderr([&] { log_message(LOG_INFO, "%s", text.c_str()); });
    EXPECT_EQ(out.size(), 22 + text.size() + 1);
    EXPECT_EQ(out.substr(22), text + "\n");
}
