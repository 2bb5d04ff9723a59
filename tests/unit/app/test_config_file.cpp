#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/config_file.h"
#include "app/options.h"
#include "base/state.h"
#include "tests/unit/app/option_fixture.h"
#include "tests/unit/support/failing_malloc.h"

namespace {

std::string text(const char* s) { return s ? s : "(null)"; }

void parse(const std::vector<std::string>& arguments)
{
    argument_vector args(arguments);
    parse_command_line(args.argc(), args.argv());
}

}  // namespace

// The files are made by the test itself, so death tests fork at the statement (the default
// style) and see the same file; no test of this suite runs threads.
class ConfigFile : public option_test {
protected:
    void SetUp() override
    {
        option_test::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(ConfigFile, AcceptedMembers)
{
    temp_config_file file(R"({"threads": "2", "quiet": true, "benchmark": true, "retries": "x",
                         "pass": "secret", "cert": "ca.pem", "colour": "red", "no-stratum": true})");
    parse({"tollard", "-c", file.path});
    EXPECT_EQ(opt.threads, 2);
    EXPECT_TRUE(opt.quiet);
    EXPECT_TRUE(opt.benchmark);   // refused on the command line, accepted here
    EXPECT_FALSE(stratum_enabled);
    EXPECT_FALSE(long_poll_enabled);
    EXPECT_EQ(opt.retries, 0);
    EXPECT_EQ(text(opt.pass), "secret");  // the masking touched only the temporary copy
    EXPECT_EQ(text(opt.cert), "ca.pem");
}

TEST_F(ConfigFile, KeysApplyInTableOrder)
{
    // "url" comes before "user" in the table, so the file's user wins over the URL's whatever
    // the member order; "pass" comes before "url", so the URL's password wins.
    temp_config_file file(R"({"user": "fileuser", "url": "a:urlpass@host:1", "pass": "filepass"})");
    parse({"tollard", "-c", file.path});
    EXPECT_EQ(text(opt.user), "fileuser");
    EXPECT_EQ(text(opt.pass), "urlpass");
    EXPECT_EQ(text(opt.url), "http://host:1");
}

TEST_F(ConfigFile, CommandLineAfterTheFileOverridesIt)
{
    temp_config_file file(R"({"threads": "2", "scantime": "9"})");
    parse({"tollard", "-t", "7", "-s", "3", "-c", file.path, "-s", "4"});
    EXPECT_EQ(opt.threads, 2);   // -t before -c: the file wins
    EXPECT_EQ(opt.scantime, 4);  // -s after -c: the command line wins
}

TEST_F(ConfigFile, WrongValueTypes)
{
    struct case_ { const char* json; const char* key; } cases[] = {
        {R"({"threads": 2})", "threads"},
        {R"({"quiet": false})", "quiet"},
        {R"({"debug": "yes"})", "debug"},
        {R"({"url": null})", "url"},
        {R"({"benchmark": 1})", "benchmark"},
        {R"({"config": 5})", "config"},
    };
    for (const auto& c : cases) {
        temp_config_file file(c.json);
        EXPECT_EXIT(parse({"tollard", "-c", file.path}), ::testing::ExitedWithCode(1),
                    exactly("tollard: invalid argument for option '" + std::string(c.key) + "'\n"))
            << c.json;
    }
}

TEST_F(ConfigFile, ValuesGoThroughOptionSwitch)
{
    struct case_ { const char* json; std::string message; } cases[] = {
        {R"({"algo": "m7"})", hint},
        {R"({"threads": "0"})", hint},
        {R"({"url": "ftp://host"})", "tollard: unknown protocol -- 'ftp://host'\n" + hint},
        {R"({"coinbase-addr": "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN0"})",
         "tollard: invalid address -- '1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN0'\n" + hint},
    };
    for (const auto& c : cases) {
        temp_config_file file(c.json);
        EXPECT_EXIT(parse({"tollard", "-c", file.path}), ::testing::ExitedWithCode(1), exactly(c.message))
            << c.json;
    }
}

TEST_F(ConfigFile, ConfigInsideAFileIsRefused)
{
    temp_config_file file(R"({"config": "other.json", "threads": "2"})");
    EXPECT_EXIT(parse({"tollard", "-c", file.path}), ::testing::ExitedWithCode(1),
                exactly("tollard: " + file.path + ": option 'config' not allowed here\n"));
}

TEST_F(ConfigFile, UnreadableOrMalformedFiles)
{
    temp_config_file broken("{\n  \"threads\": \"2\",\n}\n");
    EXPECT_EXIT(parse({"tollard", "-c", broken.path}), ::testing::ExitedWithCode(1),
                "^tollard: " + broken.path + ":3: [^\n]+\n$");
    temp_config_file array("[1, 2]");
    EXPECT_EXIT(parse({"tollard", "-c", array.path}), ::testing::ExitedWithCode(1), exactly("tollard: \n"));
    const std::string missing = broken.path + "-missing";
    EXPECT_EXIT(parse({"tollard", "-c", missing}), ::testing::ExitedWithCode(1),
                "^tollard: [^\n]*" + missing + "[^\n]*\n$");
}

TEST_F(ConfigFile, OutOfMemoryEndsTheProgram)
{
    if (!TOLLARD_FAILING_MALLOC) GTEST_SKIP() << "the sanitizers bring allocators of their own";
    json_t* object = json_loads(R"({"cert": "ca.pem", "user": "worker"})", 0, nullptr);
    ASSERT_NE(object, nullptr);
    // The loader's copy of the first value; then, with the first key applied (its copy and the
    // stored option), the copy of the second. Start-up must not go on without the keys left.
    for (int succeeding : {0, 2}) {
        EXPECT_EXIT(
            {
                failing_malloc failing(succeeding);
                config_file_loader(object, "miner", "tollard.json", option_switch);
            },
            ::testing::ExitedWithCode(1), exactly("miner: out of memory\n"))
            << succeeding;
    }
    json_decref(object);
}
