// With option_exit_hook set (as the fuzz targets set it), every option error, help and version
// print what the program prints, hand the program's exit status to the hook exactly once, and
// apply nothing after them: the harness then sees the state the program would have ended in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "app/help_text.h"
#include "app/options.h"
#include "base/state.h"
#include "tests/unit/app/option_fixture.h"

namespace {

std::vector<int> statuses;

void record_status(int status) { statuses.push_back(status); }

class OptionExitHook : public option_test {
protected:
    void SetUp() override
    {
        option_test::SetUp();
        statuses.clear();
        option_exit_hook = record_status;
        options_resume();
    }
    void TearDown() override
    {
        option_exit_hook = nullptr;
        options_resume();
    }
};

struct outputs {
    std::string out, err;
};

outputs parse(const std::vector<std::string>& arguments)
{
    argument_vector args(arguments);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parse_command_line(args.argc(), args.argv());
    outputs o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

}  // namespace

TEST_F(OptionExitHook, CommandLineStopsAtTheFirstExit)
{
    struct case_ {
        std::vector<std::string> args;
        int status;
        std::string out, err;
        bool debug;  // -D stands after the exit unless the case says otherwise
    } cases[] = {
        {{"tollard", "-t", "0", "-D"}, 1, "", hint, false},
        {{"tollard", "-z", "-h"}, 1, "", hint, false},
        {{"tollard", "-a", "m7", "-D"}, 1, "", hint, false},
        {{"tollard", "-h", "-D"}, 0, help_text, "", false},
        {{"tollard", "-D", "extra"}, 1, "", "tollard: unsupported non-option argument -- 'extra'\n" + hint, true},
        {{"tollard", "-o", "ftp://u:pw@h", "-D"}, 1, "", "tollard: unknown protocol -- 'ftp://u:x@h'\n" + hint, false},
        {{"tollard", "-o", "", "-D"}, 1, "", "tollard: invalid URL -- ''\n" + hint, false},
        {{"tollard", "-O", "nocolon", "-D"}, 1, "", "tollard: invalid username:password pair -- 'nocolon'\n" + hint, false},
        {{"tollard", "-t"}, 1, "", hint, false},
    };
    for (const auto& c : cases) {
        reset_options();
        statuses.clear();
        options_resume();
        const outputs o = parse(c.args);
        const std::string line = c.args[1];
        EXPECT_EQ(statuses, std::vector<int>{c.status}) << line;
        EXPECT_EQ(o.out, c.out) << line;
        EXPECT_EQ(o.err, c.err) << line;
        EXPECT_EQ(opt.debug, c.debug) << line;
        EXPECT_EQ(opt.threads, 0) << line;  // a refused number keeps the value it had
        EXPECT_EQ(opt.url, nullptr) << line;
        EXPECT_TRUE(options_stopped()) << line;
    }
}

TEST_F(OptionExitHook, VersionExitsOnceWithZero)
{
    const outputs o = parse({"tollard", "-V", "-D"});
    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_EQ(o.out.rfind("veltrum 2.4\n built on ", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(opt.debug);
}

TEST_F(OptionExitHook, ConfigurationFileStopsAtTheFirstExit)
{
    // Keys apply in alphabetical order: debug before help, threads and user; quiet after help.
    struct case_ {
        std::string json;
        int status;
        std::string err;  // with "FILE" for the file's name
        bool debug;
        bool quiet;
    } cases[] = {
        {R"({"user": "w", "threads": 2, "debug": true})", 1, "tollard: invalid argument for option 'threads'\n", true, false},
        {R"({"quiet": true, "help": true})", 0, "", false, false},
        {R"({"debug": true, "config": "x"})", 1, "tollard: FILE: option 'config' not allowed here\n", false, false},
        {R"({"debug": true, "threads": "0", "user": "w"})", 1, hint, true, false},
        {R"([1])", 1, "tollard: \n", false, false},
    };
    for (const auto& c : cases) {
        reset_options();
        statuses.clear();
        options_resume();
        temp_config_file file(c.json);
        const outputs o = parse({"tollard", "-c", file.path, "-D"});
        std::string err = c.err;
        if (const size_t at = err.find("FILE"); at != std::string::npos) err.replace(at, 4, file.path);
        EXPECT_EQ(statuses, std::vector<int>{c.status}) << c.json;
        EXPECT_EQ(o.err, err) << c.json;
        EXPECT_EQ(o.out, c.status == 0 ? std::string(help_text) : "") << c.json;
        EXPECT_EQ(opt.debug, c.debug) << c.json;
        EXPECT_EQ(opt.quiet, c.quiet) << c.json;
        EXPECT_STREQ(opt.user, "") << c.json;
    }
}

TEST_F(OptionExitHook, WithoutTheHookTheProcessEnds)
{
    option_exit_hook = nullptr;
    argument_vector args({"tollard", "-t", "0", "-D"});
    EXPECT_EXIT(parse_command_line(args.argc(), args.argv()), ::testing::ExitedWithCode(1), exactly(hint));
    EXPECT_EXIT(option_exit(3), ::testing::ExitedWithCode(3), "");
}
