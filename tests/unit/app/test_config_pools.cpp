// The configuration file's backup pools ("pools") and the failover settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"
#include "base/state.h"
#include "net/pool_list.h"
#include "tests/unit/app/option_fixture.h"

namespace {

std::string text(const char* s) { return s ? s : "(null)"; }

// Parses the command line with the file's text behind -c, then completes the pool list as
// start-up does (userpass first, from user and pass).
void load(const std::vector<std::string>& before, const std::string& json)
{
    temp_config_file file(json);
    std::vector<std::string> arguments = {"tollard"};
    arguments.insert(arguments.end(), before.begin(), before.end());
    arguments.push_back("-c");
    arguments.push_back(file.path);
    argument_vector args(arguments);
    parse_command_line(args.argc(), args.argv());
    if (!opt.userpass) {
        const std::string pair = text(opt.user) + ":" + text(opt.pass);
        opt.userpass = strdup(pair.c_str());
    }
    ASSERT_TRUE(pool_list_complete());
}

// One pool's members as "url|user|pass|userpass|cert|proxy|kind|stratum".
std::string described(int index)
{
    const pool_entry& p = pool_at(index);
    return text(p.url) + "|" + text(p.user) + "|" + text(p.pass) + "|" + text(p.userpass) + "|" + text(p.cert) +
           "|" + text(p.proxy) + "|" + std::to_string(p.proxy_kind) + "|" + (p.stratum ? "stratum" : "getwork");
}

class ConfigPools : public option_test {
protected:
    void SetUp() override
    {
        option_test::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
    void TearDown() override { pool_list_reset(); }
};

}  // namespace

TEST_F(ConfigPools, MembersAndWhatTheMainPoolLendsThem)
{
    struct case_ { const char* pool; const char* expected; } cases[] = {
        // Nothing of its own but the URL: every other member is the main pool's.
        {R"({"url": "stratum+tcp://b:2"})", "stratum+tcp://b:2|mu|mp|mu:mp|main.pem|socks5://px:1|5|stratum"},
        // Its own user: the main pool's password, and user:password made of the two.
        {R"({"url": "http://c:3", "user": "cu"})", "http://c:3|cu|mp|cu:mp|main.pem|socks5://px:1|5|getwork"},
        // Credentials in the URL, as -o takes them; the URL keeps none.
        {R"({"url": "stratum+ssl://u2:s3cret@d:4"})", "stratum+ssl://d:4|u2|s3cret|u2:s3cret|main.pem|socks5://px:1|5|stratum"},
        {R"({"url": "e:5", "userpass": "eu:ep", "cert": "e.pem", "proxy": "http://q:8"})",
         "http://e:5|eu|ep|eu:ep|e.pem|http://q:8|0|getwork"},
        {R"({"url": "STRATUM+TLS://f:6", "pass": "fp", "proxy": "socks4a://r:9"})",
         "STRATUM+TLS://f:6|mu|fp|mu:fp|main.pem|socks4a://r:9|6|stratum"},
    };
    for (const auto& c : cases) {
        pool_list_reset();
        reset_options();
        load({"-o", "stratum+tcp://a:1", "-u", "mu", "-p", "mp", "-x", "socks5://px:1"},
             std::string(R"({"cert": "main.pem", "pools": [)") + c.pool + "]}");
        ASSERT_EQ(pool_count(), 2) << c.pool;
        EXPECT_EQ(described(0), "stratum+tcp://a:1|mu|mp|mu:mp|main.pem|socks5://px:1|5|stratum");
        EXPECT_EQ(described(1), c.expected) << c.pool;
    }
}

TEST_F(ConfigPools, ListOrderStratumAndGetworkMixedAndTheDefaults)
{
    load({"-o", "http://node:8332", "-O", "rpc:pw"},
         R"({"pools": [{"url": "stratum+tcp://p2:1"}, {"url": "http://p3:2"}, {"url": "stratum+ssl://p4:3"}]})");
    ASSERT_EQ(pool_count(), 4);
    const char* urls[] = {"http://node:8332", "stratum+tcp://p2:1", "http://p3:2", "stratum+ssl://p4:3"};
    for (int i = 0; i < 4; i++) EXPECT_EQ(text(pool_at(i).url), urls[i]);
    EXPECT_EQ(text(pool_at(2).userpass), "rpc:pw");
    EXPECT_EQ(opt.failover_retries, 3);
    EXPECT_EQ(opt.failover_return, 300);
    const std::vector<pool_status> status = pool_list_snapshot();
    ASSERT_EQ(status.size(), 4u);
    EXPECT_TRUE(status[0].active);
    EXPECT_FALSE(status[1].active);
    EXPECT_STREQ(status[1].protocol, "stratum");
    EXPECT_STREQ(status[2].protocol, "getwork");
}

TEST_F(ConfigPools, FailoverSettingsAreStringsAsEveryOption)
{
    load({"-o", "stratum+tcp://a:1"}, R"({"failover-retries": "2", "failover-return": "15"})");
    EXPECT_EQ(opt.failover_retries, 2);
    EXPECT_EQ(opt.failover_return, 15);
    EXPECT_EQ(pool_count(), 1);
}

TEST_F(ConfigPools, BadValuesGetTheFilesErrorForm)
{
    const std::string pools_error = "tollard: invalid argument for option 'pools'\n";
    struct case_ { const char* json; std::string message; } cases[] = {
        {R"({"pools": {"url": "stratum+tcp://b:2"}})", pools_error},
        {R"({"pools": ["stratum+tcp://b:2"]})", pools_error},
        {R"({"pools": [{"user": "no-url"}]})", pools_error},
        {R"({"pools": [{"url": "stratum+tcp://b:2", "password": "x"}]})", pools_error},
        {R"({"pools": [{"url": "stratum+tcp://b:2", "cert": 5}]})", pools_error},
        {R"({"pools": [{"url": "stratum+tcp://b:2"}, {"url": null}]})", pools_error},
        {R"({"pools": [{"url": "ftp://u:secret@b:2"}]})", "tollard: unknown protocol -- 'ftp://u:x@b:2'\n" + hint},
        {R"({"pools": [{"url": "/only/a/path"}]})", "tollard: invalid URL -- '/only/a/path'\n" + hint},
        {R"({"pools": [{"url": "b:2", "userpass": "nocolon"}]})",
         "tollard: invalid username:password pair -- 'nocolon'\n" + hint},
        {R"({"failover-retries": 2})", "tollard: invalid argument for option 'failover-retries'\n"},
        {R"({"failover-retries": "-1"})", hint},
        {R"({"failover-retries": "0"})", hint},
        {R"({"failover-return": "-5"})", hint},
        {R"({"failover-return": true})", "tollard: invalid argument for option 'failover-return'\n"},
    };
    for (const auto& c : cases) {
        temp_config_file file(c.json);
        argument_vector args({"tollard", "-o", "stratum+tcp://a:1", "-c", file.path});
        EXPECT_EXIT(parse_command_line(args.argc(), args.argv()), ::testing::ExitedWithCode(1), exactly(c.message))
            << c.json;
    }
}

TEST_F(ConfigPools, TheCommandLineDoesNotTakeTheFileOnlyOptions)
{
    // The table names them for the file; no letter reaches them.
    argument_vector args({"tollard", "--failover-retries=2"});
    EXPECT_EXIT(parse_command_line(args.argc(), args.argv()), ::testing::ExitedWithCode(1), exactly(hint));
}
