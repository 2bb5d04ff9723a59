#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/url_option.h"
#include "base/state.h"
#include "tests/unit/app/option_fixture.h"
#include "tests/unit/support/failing_malloc.h"

namespace {

void parse(argument_vector& args) { parse_command_line(args.argc(), args.argv()); }

std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

using OptionSwitch = option_test;

TEST_F(OptionSwitch, NumbersInRange)
{
    struct case_ {
        std::vector<std::string> args;
        const int* field;
        int expected;
    } cases[] = {
        {{"tollard", "-r", "x"}, &opt.retries, 0},  // no digits reads as 0
        {{"tollard", "-r-1"}, &opt.retries, -1},
        {{"tollard", "-r", " +12abc"}, &opt.retries, 12},
        {{"tollard", "-r9999"}, &opt.retries, 9999},
        {{"tollard", "-R1"}, &opt.retry_pause, 1},
        {{"tollard", "-s", "9999"}, &opt.scantime, 9999},
        {{"tollard", "-t4"}, &opt.threads, 4},
        {{"tollard", "-t", "4"}, &opt.threads, 4},
        {{"tollard", "-T99999"}, &opt.timeout, 99999},
        {{"tollard", "-t2", "-t3"}, &opt.threads, 3},  // a later value replaces an earlier one
    };
    for (const auto& c : cases) {
        reset_options();
        argument_vector args(c.args);
        parse(args);
        EXPECT_EQ(*c.field, c.expected) << c.args[1];
    }
}

TEST_F(OptionSwitch, NumbersOutOfRangePrintOnlyTheHint)
{
    const std::vector<std::vector<std::string>> cases = {
        {"tollard", "-t", "0"}, {"tollard", "-t10000"}, {"tollard", "-s0"},     {"tollard", "-s", "x"},
        {"tollard", "-R0"},     {"tollard", "-R10000"}, {"tollard", "-r-2"},    {"tollard", "-r10000"},
        {"tollard", "-T0"},     {"tollard", "-T100000"}, {"tollard", "-t99999999999999999999"},
        {"tollard", "-t-4294967295"},
    };
    for (const auto& c : cases) {
        argument_vector args(c);
        EXPECT_EXIT(parse(args), ::testing::ExitedWithCode(1), exactly(hint)) << c[1];
    }
}

TEST_F(OptionSwitch, SwitchesAndTexts)
{
    argument_vector args({"tollard", "-Dq", "/P", "-u", "worker", "-xsocks5://proxy:1080", "-o", "host:1"});
    parse(args);
    EXPECT_TRUE(opt.debug);
    EXPECT_TRUE(opt.quiet);
    EXPECT_TRUE(opt.protocol_dump);
    EXPECT_EQ(text(opt.user), "worker");
    EXPECT_EQ(text(opt.proxy), "socks5://proxy:1080");  // the prefix stays in the value
    EXPECT_EQ(opt.proxy_kind, 5);
    EXPECT_EQ(text(opt.url), "http://host:1");
}

TEST_F(OptionSwitch, ProxyKindFromPrefix)
{
    struct case_ { const char* value; long kind; } cases[] = {
        {"socks4://h:1", 4}, {"SOCKS5://h:1", 5}, {"socks4a://h", 6}, {"Socks5h://h", 7},
        {"http://h:3128", 0}, {"h:3128", 0}, {"socks4:/h", 0},
    };
    for (const auto& c : cases) {
        reset_options();
        argument_vector args({"tollard", "-x", c.value});
        parse(args);
        EXPECT_EQ(opt.proxy_kind, c.kind) << c.value;
        EXPECT_EQ(text(opt.proxy), c.value);
    }
}

TEST_F(OptionSwitch, ProxyPasswordIsMaskedInTheArgumentText)
{
    // libcurl reads the proxy's credentials from the value, so the stored copy keeps them;
    // only the argument text loses the password, as -o's does.
    struct case_ {
        std::vector<std::string> args;
        int masked;  // index of the argument holding the value
        const char* proxy;
        std::string text_after;
    } cases[] = {
        {{"tollard", "-x", "socks5://pu:psecret@127.0.0.1:1"}, 2, "socks5://pu:psecret@127.0.0.1:1",
         std::string("socks5://pu:x@127.0.0.1:1") + std::string(6, '\0')},
        {{"tollard", "-xpu:ps@proxy:3128"}, 1, "pu:ps@proxy:3128", std::string("-xpu:x@proxy:3128") + std::string(1, '\0')},
        {{"tollard", "-x", "http://a:p@ss@proxy:1/x@y"}, 2, "http://a:p@ss@proxy:1/x@y",
         std::string("http://a:x@proxy:1/x@y") + std::string(3, '\0')},
        {{"tollard", "-x", "socks5://pu@proxy:1"}, 2, "socks5://pu@proxy:1", "socks5://pu@proxy:1"},
        {{"tollard", "-x", "socks5://pu:@proxy:1"}, 2, "socks5://pu:@proxy:1", "socks5://pu:@proxy:1"},
        {{"tollard", "-x", "socks5://proxy:1/a:b@c"}, 2, "socks5://proxy:1/a:b@c", "socks5://proxy:1/a:b@c"},
        // In front of "://" too, whatever the value's form.
        {{"tollard", "-x", "u:secret@h/x://y"}, 2, "u:secret@h/x://y", std::string("u:x@h/x://y") + std::string(5, '\0')},
    };
    for (const auto& c : cases) {
        reset_options();
        argument_vector args(c.args);
        parse(args);
        EXPECT_EQ(text(opt.proxy), c.proxy) << c.args.back();
        EXPECT_EQ(args.raw(c.masked), c.text_after) << c.args.back();
    }
}

TEST_F(OptionSwitch, UrlForms)
{
    struct case_ {
        const char* argument;
        const char* url;
        const char* user;
        const char* pass;
        const char* userpass;       // null: not set
        std::string text_after;     // the whole argument buffer afterwards, zeros included
        bool stratum;
    } cases[] = {
        {"pool.example:3333", "http://pool.example:3333", "", "", nullptr, "pool.example:3333", false},
        {"http://node:8332/", "http://node:8332/", "", "", nullptr, "http://node:8332/", false},
        {"https://node:443", "https://node:443", "", "", nullptr, "https://node:443", false},
        {"stratum+tcp://pool:3333", "stratum+tcp://pool:3333", "", "", nullptr, "stratum+tcp://pool:3333", true},
        {"STRATUM+TCP://pool:1", "STRATUM+TCP://pool:1", "", "", nullptr, "STRATUM+TCP://pool:1", true},
        {"stratum+ssl://pool:3334", "stratum+ssl://pool:3334", "", "", nullptr, "stratum+ssl://pool:3334", true},
        {"Stratum+TLS://pool:3334", "Stratum+TLS://pool:3334", "", "", nullptr, "Stratum+TLS://pool:3334", true},
        {"stratum+tls://bob:pw@pool:1", "stratum+tls://pool:1", "bob", "pw", "bob:pw",
         std::string("stratum+tls://bob:x@pool:1") + std::string(1, '\0'), true},
        {"alice:secret@pool:3333", "http://pool:3333", "alice", "secret", "alice:secret",
         std::string("alice:x@pool:3333") + std::string(5, '\0'), false},
        {"stratum+tcp://bob:pw@pool:1", "stratum+tcp://pool:1", "bob", "pw", "bob:pw",
         std::string("stratum+tcp://bob:x@pool:1") + std::string(1, '\0'), true},
        {"u:p@ss@host:1", "http://host:1", "u", "p@ss", "u:p@ss",  // the last "@" counts
         std::string("u:x@host:1") + std::string(3, '\0'), false},
        {"carol@pool:1", "http://pool:1", "carol", "", nullptr, "carol@pool:1", false},
        {"dave:@pool:1", "http://pool:1", "dave", "", "dave:", "dave:@pool:1", false},
        // Credentials come from the authority only, which ends at the first "/", "?" or "#":
        // an "@" further on belongs to the path, query or fragment and must not re-target the
        // URL.
        {"http://pool.example:3333/worker@backup.example:80", "http://pool.example:3333/worker@backup.example:80",
         "", "", nullptr, "http://pool.example:3333/worker@backup.example:80", false},
        {"stratum+tcp://pool:3333/#a:b@evil:1", "stratum+tcp://pool:3333/#a:b@evil:1", "", "", nullptr,
         "stratum+tcp://pool:3333/#a:b@evil:1", true},
        {"pool:1?to=a:b@evil:2", "http://pool:1?to=a:b@evil:2", "", "", nullptr, "pool:1?to=a:b@evil:2", false},
        {"http://u:p@ss@host:1/a:b@c", "http://host:1/a:b@c", "u", "p@ss", "u:p@ss",
         std::string("http://u:x@host:1/a:b@c") + std::string(3, '\0'), false},
        {"eve:pw@pool:1#x@y", "http://pool:1#x@y", "eve", "pw", "eve:pw",
         std::string("eve:x@pool:1#x@y") + std::string(1, '\0'), false},
    };
    for (const auto& c : cases) {
        reset_options();
        argument_vector args({"tollard", "-o", c.argument});
        parse(args);
        EXPECT_EQ(text(opt.url), c.url) << c.argument;
        EXPECT_EQ(text(opt.user), c.user) << c.argument;
        EXPECT_EQ(text(opt.pass), c.pass) << c.argument;
        EXPECT_EQ(text(opt.userpass), text(c.userpass)) << c.argument;
        EXPECT_EQ(args.raw(2), c.text_after) << c.argument;
        EXPECT_EQ(bool(stratum_active), c.stratum) << c.argument;
    }
}

TEST_F(OptionSwitch, JoinedUrlArgumentIsRewrittenInPlace)
{
    argument_vector args({"tollard", "-oalice:secret@pool:1"});
    parse(args);
    EXPECT_EQ(args.raw(1), std::string("-oalice:x@pool:1") + std::string(5, '\0'));
    EXPECT_EQ(text(opt.pass), "secret");
}

TEST_F(OptionSwitch, RefusedUrls)
{
    struct case_ { const char* argument; std::string message; } cases[] = {
        {"ftp://host:21", "tollard: unknown protocol -- 'ftp://host:21'\n"},
        {"ftp://u:pw@host", "tollard: unknown protocol -- 'ftp://u:x@host'\n"},  // already masked
        // Credentials written in front of "://" are masked like the others.
        {"u:secret@h/x://y", "tollard: unknown protocol -- 'u:x@h/x://y'\n"},
        {"u:secret@ftp://h", "tollard: unknown protocol -- 'u:x@ftp://h'\n"},
        {"u:s1@ftp://v:s2@h/p@q", "tollard: unknown protocol -- 'u:x@ftp://v:x@h/p@q'\n"},
        {"xhttp://host", "tollard: unknown protocol -- 'xhttp://host'\n"},
        {"stratum+udp://pool:1", "tollard: unknown protocol -- 'stratum+udp://pool:1'\n"},
        {"stratum+tcps://u:pw@pool:1", "tollard: unknown protocol -- 'stratum+tcps://u:x@pool:1'\n"},
        {"/only/a/path", "tollard: invalid URL -- '/only/a/path'\n"},
        {"", "tollard: invalid URL -- ''\n"},
        {"u:pw@", "tollard: invalid URL -- 'u:x@'\n"},
        {"u:pw@/path", "tollard: invalid URL -- 'u:x@/path'\n"},
    };
    for (const auto& c : cases) {
        argument_vector args({"tollard", "-o", c.argument});
        EXPECT_EXIT(parse(args), ::testing::ExitedWithCode(1), exactly(c.message + hint)) << c.argument;
    }
}

TEST_F(OptionSwitch, RefusedUrlIsMaskedInTheArgumentText)
{
    // The death tests above see the message; the argument text the process keeps is this.
    struct case_ { const char* argument; std::string text_after; } cases[] = {
        {"u:secret@h/x://y", std::string("u:x@h/x://y") + std::string(5, '\0')},
        {"u:secret@ftp://h", std::string("u:x@ftp://h") + std::string(5, '\0')},
        {"ftp://u:pw@host", std::string("ftp://u:x@host") + std::string(1, '\0')},
        {"ftp://host/a:b@c", "ftp://host/a:b@c"},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.argument, c.argument + strlen(c.argument) + 1);
        mask_url_password(buffer.data());
        EXPECT_EQ(std::string(buffer.begin(), buffer.end() - 1), c.text_after) << c.argument;
    }
}

TEST_F(OptionSwitch, OutOfMemoryEndsTheProgram)
{
    if (!TOLLARD_FAILING_MALLOC) GTEST_SKIP() << "the sanitizers bring allocators of their own";
    // A value that cannot be stored must not leave the program running on its old setting.
    struct case_ { int key; const char* value; } cases[] = {
        {key_user, "worker"}, {key_cert, "ca.pem"}, {key_proxy, "proxy:1"},
        {key_url, "host:1"}, {key_url, "u:p@host:1"}, {key_userpass, "u:p"},
    };
    for (const auto& c : cases) {
        std::string value = c.value;
        EXPECT_EXIT(
            {
                failing_malloc failing(0);
                option_switch(c.key, value.data(), "miner");
            },
            ::testing::ExitedWithCode(1), exactly("miner: out of memory\n"))
            << c.value;
    }
}

TEST_F(OptionSwitch, BenchmarkKeepsStratumInactive)
{
    option_switch(key_benchmark, nullptr, "tollard");
    EXPECT_TRUE(opt.benchmark);
    EXPECT_FALSE(long_poll_enabled);
    EXPECT_FALSE(stratum_enabled);
    argument_vector args({"tollard", "-o", "stratum+tcp://pool:1"});
    parse(args);
    EXPECT_FALSE(stratum_active);
}

TEST_F(OptionSwitch, UserpassForms)
{
    struct case_ {
        std::vector<std::string> args;
        int masked;  // index of the argument holding the value
        const char* user;
        const char* pass;
        const char* userpass;
        std::string text_after;
    } cases[] = {
        {{"tollard", "-O", "u:p"}, 2, "u", "p", "u:p", "u:x"},
        {{"tollard", "-O", "u:secret"}, 2, "u", "secret", "u:secret", std::string("u:x") + std::string(5, '\0')},
        {{"tollard", "-O", "u:a:b"}, 2, "u", "a:b", "u:a:b", std::string("u:x") + std::string(2, '\0')},
        {{"tollard", "-O", "u:"}, 2, "u", "", "u:", "u:"},
        {{"tollard", "-O:pw"}, 1, "", "pw", ":pw", std::string("-O:x") + std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        reset_options();
        argument_vector args(c.args);
        parse(args);
        EXPECT_EQ(text(opt.user), c.user) << c.args.back();
        EXPECT_EQ(text(opt.pass), c.pass) << c.args.back();
        EXPECT_EQ(text(opt.userpass), c.userpass) << c.args.back();
        EXPECT_EQ(args.raw(c.masked), c.text_after) << c.args.back();
    }
    argument_vector refused({"tollard", "-O", "nocolon"});
    EXPECT_EXIT(parse(refused), ::testing::ExitedWithCode(1),
                exactly("tollard: invalid username:password pair -- 'nocolon'\n" + hint));
}

TEST_F(OptionSwitch, PasswordIsMasked)
{
    argument_vector args({"tollard", "-p", "hunter2", "-p", ""});
    parse(args);
    EXPECT_EQ(text(opt.pass), "");
    EXPECT_EQ(args.raw(2), std::string("x") + std::string(6, '\0'));
    argument_vector joined({"tollard", "-phunter2"});
    parse(joined);
    EXPECT_EQ(text(opt.pass), "hunter2");
    EXPECT_EQ(joined.raw(1), std::string("-px") + std::string(6, '\0'));
}

TEST_F(OptionSwitch, CoinbaseOptions)
{
    char address[] = "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy";
    option_switch(key_coinbase_addr, address, "tollard");
    EXPECT_EQ(opt.payout_script_size, 23u);

    std::string sig(100, 's');
    option_switch(key_coinbase_sig, sig.data(), "tollard");
    EXPECT_EQ(text(opt.coinbase_sig), sig);

    std::string long_sig(101, 's');
    EXPECT_EXIT(option_switch(key_coinbase_sig, long_sig.data(), "tollard"), ::testing::ExitedWithCode(1),
                exactly("tollard: coinbase signature too long\n" + hint));
    char bad[] = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3";
    EXPECT_EXIT(option_switch(key_coinbase_addr, bad, "miner"), ::testing::ExitedWithCode(1),
                exactly("miner: invalid address -- '1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3'\n" + hint));
}

TEST_F(OptionSwitch, LetterlessSwitches)
{
    char empty[] = "";
    option_switch(key_no_getwork, empty, "tollard");
    option_switch(key_no_longpoll, empty, "tollard");
    option_switch(key_no_redirect, empty, "tollard");
    option_switch(key_no_gbt, empty, "tollard");
    EXPECT_FALSE(getwork_enabled);
    EXPECT_FALSE(long_poll_enabled);
    EXPECT_FALSE(redirect_allowed);
    EXPECT_TRUE(stratum_enabled);
    option_switch(key_no_stratum, empty, "tollard");
    EXPECT_FALSE(stratum_enabled);
}

TEST_F(OptionSwitch, CommandLineRefusals)
{
    struct case_ { std::vector<std::string> args; std::string message; } cases[] = {
        {{"tollard", "-a", "m7"}, hint},
        {{"tollard", "-a"}, hint},
        {{"tollard", "--benchmark"}, hint},
        {{"tollard", "--url=http://host"}, hint},
        {{"tollard", "-z", "-h"}, hint},  // options apply in order: -h is never reached
        {{"tollard", "-D", "extra"}, "tollard: unsupported non-option argument -- 'extra'\n" + hint},
        {{"tollard", "-", "extra"}, "tollard: unsupported non-option argument -- 'extra'\n" + hint},
        {{"./bin/tollard", "x"}, "./bin/tollard: unsupported non-option argument -- 'x'\n" + hint},
        {{"", "x"}, "tollard: unsupported non-option argument -- 'x'\n" + hint},
    };
    for (const auto& c : cases) {
        argument_vector args(c.args);
        EXPECT_EXIT(parse(args), ::testing::ExitedWithCode(1), exactly(c.message)) << c.args[1];
    }
}

TEST_F(OptionSwitch, LoneHyphenAtTheEndIsAccepted)
{
    argument_vector args({"tollard", "-D", "-"});
    parse(args);
    EXPECT_TRUE(opt.debug);
}

TEST(ProgramName, EmptyOrMissingArgvZero)
{
    argument_vector named({"/usr/bin/tollard-sass"});
    argument_vector empty({""});
    EXPECT_STREQ(program_name(named.argc(), named.argv()), "/usr/bin/tollard-sass");
    EXPECT_STREQ(program_name(empty.argc(), empty.argv()), "tollard");
    EXPECT_STREQ(program_name(0, nullptr), "tollard");
}
