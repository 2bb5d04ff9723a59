// The pool's own calls: the dispatcher and its handlers, and the stratum thread's step that
// turns a new job into current_work.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/state.h"
#include "net/hex.h"
#include "net/stratum_methods.h"
#include "net/stratum_thread.h"
#include "net/stratum_work.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

namespace {

// The 32 bytes count up from 00 to 1f, so no two are equal and a swapped byte or word order in a
// stored header field shows up at once. hex_b and hex_c repeat one digit each; they tell the
// fields apart from one another but say nothing about order.
const std::string hex_a = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string hex_b(64, 'b');
const std::string hex_c(64, 'c');

// A notify line's params: the M7 form with the given job id, integer and clean flag.
std::string notify_params(const std::string& job_id, const std::string& integer = "200000", const char* clean = "true",
                          const std::string& a = hex_a)
{
    // integer and clean are pasted in as raw JSON text, not quoted. That lets a case choose the
    // JSON type as well as the value: 5.0 makes a real, \"5\" a string, and the clean flag can be
    // given as 1 or null.
    return "[\"" + job_id + "\", \"" + a + "\", \"" + hex_b + "\", \"" + hex_c + "\", " + integer +
           ", \"0004\", \"00000000539a3f10\", " + clean + "]";
}

// id and params are JSON text too, so a string id has to bring its own quotes, as "\"v\"" does.
// The default id of null makes the line a notification, which the handlers below leave unanswered.
std::string call(const std::string& method, const std::string& params, const std::string& id = "null")
{
    return "{\"id\": " + id + ", \"method\": \"" + method + "\", \"params\": " + params + "}";
}

// What one line from the pool led to: the dispatcher's verdict and the messages it logged. Replies
// are not in here; they go out over the peer's socket and are read with drain().
struct dispatch_run {
    bool handled;
    std::vector<std::string> log;
};

// Feeds the line straight to the dispatcher on the calling thread, without sending it through the
// socket. Since stderr is captured for just this one call, run.log holds the messages of this line
// and none of an earlier dispatch.
dispatch_run dispatch(stratum_context* context, const std::string& line)
{
    dispatch_run run;
    const std::string err = capture_stderr([&] { run.handled = stratum_dispatch_call(context, line.c_str()); });
    run.log = log_messages(err);
    return run;
}

// A subscribed context: extranonce1 AA BB and an extranonce2 of size bytes.
void subscribe(stratum_context* context, size_t size)
{
    // One test subscribes the same context twice, so the earlier extranonce1 is freed first. The
    // new one comes from malloc to match that free.
    free(context->extranonce1);
    context->extranonce1 = static_cast<uint8_t*>(malloc(2));
    context->extranonce1[0] = 0xAA;
    context->extranonce1[1] = 0xBB;
    context->extranonce1_size = 2;
    // Changes the context only, not the job: a job already stored keeps its own extranonce2 and
    // size until the next notify is dispatched.
    context->extranonce2_size = size;
    // The next notify copies this into the job, which is why tests that send no set_difficulty
    // find a job difficulty of 1.
    context->pending_difficulty = 1.0;
}

// The job's extranonce2 as hex, in byte order. The counter grows from its first byte, so a value
// of 2 in two bytes reads "0200", not "0002".
std::string counter(const stratum_context* context)
{
    return to_hex(context->job.extranonce2, context->job.extranonce2_size);
}

// Builds one work from the job, as a miner would, to advance the job's counter.
void build_work(stratum_context* context)
{
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
    // failure here ends the helper but not the test that called it. The work owns its copies of
    // job_id and extranonce2, hence the two frees.
    work w{};
    ASSERT_TRUE(stratum_gen_work(context, &w));
    free(w.job_id);
    free(w.extranonce2);
}

}  // namespace

// Hex fields are stored byte for byte as they are written in the notify, with no word swap. The
// integer of element 4 becomes eight bytes, high byte first and sign-extended: 200000 is 0x30d40
// and gives 0000000000030d40, while -1 fills all eight bytes with ff.
TEST(StratumNotify, StoresTheJobInTextOrder)
{
    const struct {
        const char* integer;
        const char* hdr_e;
    } cases[] = {
        {"200000", "0000000000030d40"},
        {"-1", "ffffffffffffffff"},
        {"-2147483648", "ffffffff80000000"},
        {"2147483647", "000000007fffffff"},
        // Wider integers are kept whole rather than cut to 32 bits.
        {"4294967296", "0000000100000000"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        stratum_context* context = peer.context();
        subscribe(context, 4);
        const dispatch_run run = dispatch(context, call("mining.notify", notify_params("job-1", c.integer)));
        ASSERT_TRUE(run.handled) << c.integer;
        EXPECT_EQ(run.log, std::vector<std::string>{});
        const stratum_job& job = context->job;
        EXPECT_STREQ(job.job_id, "job-1");
        EXPECT_EQ(to_hex(job.hdr_a, 32), hex_a);
        EXPECT_EQ(to_hex(job.hdr_b, 32), hex_b);
        EXPECT_EQ(to_hex(job.hdr_c, 32), hex_c);
        EXPECT_EQ(to_hex(job.hdr_e, 8), c.hdr_e) << c.integer;
        EXPECT_EQ(to_hex(job.hdr_f, 2), "0004");
        EXPECT_EQ(to_hex(job.hdr_d, 8), "00000000539a3f10");
        EXPECT_TRUE(job.clean);
        EXPECT_EQ(job.difficulty, 1.0);
        // A subscription with a four-byte extranonce2 starts the job's counter at zero in exactly
        // that width.
        EXPECT_EQ(counter(context), "00000000");
    }
}

// A notify is checked as a whole before the job changes: one bad element must leave the previous
// job in place, so that miners go on with work the pool knows. Each refusal logs the same single
// message, whichever element was wrong.
TEST(StratumNotify, InvalidParametersAreRefusedAndTheJobStays)
{
    // One character short of and one past the 64 that 32 bytes need. A decoder that cut or padded
    // the text would accept these and mine a header the pool never sent.
    const std::string a63(63, 'a'), a65(65, 'a');
    const struct {
        const char* name;
        std::string params;
    } cases[] = {
        {"element 4 zero", notify_params("j2", "0")},
        {"element 4 a real", notify_params("j2", "5.0")},
        {"element 4 a string", notify_params("j2", "\"5\"")},
        {"element 5 of six characters", "[\"j2\", \"" + hex_a + "\", \"" + hex_b + "\", \"" + hex_c +
                                            "\", 1, \"000004\", \"00000000539a3f10\", true]"},
        {"element 6 of 15 characters", "[\"j2\", \"" + hex_a + "\", \"" + hex_b + "\", \"" + hex_c +
                                           "\", 1, \"0004\", \"0000000539a3f10\", true]"},
        {"element 1 of 63 characters", notify_params("j2", "1", "true", a63)},
        {"element 1 of 65 characters", notify_params("j2", "1", "true", a65)},
        {"job id not a string", "[7, \"" + hex_a + "\", \"" + hex_b + "\", \"" + hex_c +
                                    "\", 1, \"0004\", \"00000000539a3f10\", true]"},
        {"only seven elements missing element 6", "[\"j2\", \"" + hex_a + "\", \"" + hex_b + "\", \"" + hex_c +
                                                      "\", 1, \"0004\"]"},
        {"params not a list", "{\"job\": \"j2\"}"},
        {"no params", "null"},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        stratum_context* context = peer.context();
        subscribe(context, 4);
        // A valid job goes in first, so that "the job stays" has something to be measured against.
        // The cases name their job j2, and a refused notify that was stored anyway would show in
        // job_id.
        ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1"))).handled);
        const dispatch_run run = dispatch(context, call("mining.notify", c.params));
        EXPECT_FALSE(run.handled) << c.name;
        EXPECT_EQ(run.log, std::vector<std::string>{"Stratum (M7) notify: invalid parameters"}) << c.name;
        EXPECT_STREQ(context->job.job_id, "j1") << c.name;
        EXPECT_EQ(to_hex(context->job.hdr_a, 32), hex_a) << c.name;
    }
}

// Only the JSON literal true counts as clean. Values that are true in a looser sense, such as 1 or
// the string "true", count as not clean and do not make the notify invalid.
TEST(StratumNotify, ElementSevenCleanOnlyWhenTrueAndMayBeAbsent)
{
    const struct {
        const char* clean;
        bool expected;
    } cases[] = {{"true", true}, {"false", false}, {"1", false}, {"\"true\"", false}, {"null", false}};
    for (const auto& c : cases) {
        stratum_peer peer;
        subscribe(peer.context(), 4);
        ASSERT_TRUE(dispatch(peer.context(), call("mining.notify", notify_params("j", "1", c.clean))).handled);
        EXPECT_EQ(peer.context()->job.clean, c.expected) << c.clean;
    }
    stratum_peer peer;
    subscribe(peer.context(), 4);
    // Seven elements, numbered 0 to 6, are the shortest valid form: the clean flag is missing and
    // reads as false. With element 6 missing as well the notify is refused, as the case in the
    // test above shows.
    const std::string seven = "[\"j\", \"" + hex_a + "\", \"" + hex_b + "\", \"" + hex_c + "\", 1, \"0004\", \"00000000539a3f10\"]";
    ASSERT_TRUE(dispatch(peer.context(), call("mining.notify", seven)).handled);
    EXPECT_FALSE(peer.context()->job.clean);
}

// The extranonce2 counter belongs to the session, not to a job. If a notify reset it, a job that
// came back would be handed out with extranonce2 values already used for it.
TEST(StratumNotify, TheSameJobIdKeepsTheCounterAndANewOneGoesOnFromIt)
{
    stratum_peer peer;
    stratum_context* context = peer.context();
    subscribe(context, 2);
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1"))).handled);
    build_work(context);
    build_work(context);
    // The first work takes 0000 and the second 0100, so the counter now stands at 2, the value the
    // next work would get.
    EXPECT_EQ(counter(context), "0200");

    // The same id again: new header fields, the same counter.
    const std::string other_a(64, 'e');
    // Same id but another hdr_a and integer: the header fields must be replaced although the id is
    // unchanged, while the counter stays at 2.
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1", "7", "false", other_a))).handled);
    EXPECT_EQ(to_hex(context->job.hdr_a, 32), other_a);
    EXPECT_EQ(counter(context), "0200");

    // Another id (the comparison is exact: case counts) does not start it again either.
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("J1"))).handled);
    EXPECT_EQ(counter(context), "0200");
}

// A pool sends jobs again: the same id and content after other jobs, after a clean job voided
// it, with new content. Whatever the order, no header (and so no share) is handed out twice
// in the pool session, or the pool would refuse the second as a duplicate.
TEST(StratumNotify, NoHeaderIsHandedOutTwiceWhateverJobsComeAgain)
{
    const std::string other_a(64, 'e');
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> notifies;  // params of each notify
    } cases[] = {
        {"a job again after another", {{"7", notify_params("7", "1", "false")},
                                       {"8", notify_params("8", "1", "false", other_a)},
                                       {"7", notify_params("7", "1", "false")}}},
        {"a job again after a clean one voided it", {{"7", notify_params("7", "1", "true")},
                                                     {"8", notify_params("8", "1", "true", other_a)},
                                                     {"7", notify_params("7", "1", "true")}}},
        {"back and forth", {{"7", notify_params("7", "1", "false")},
                            {"8", notify_params("8", "1", "false", other_a)},
                            {"7", notify_params("7", "1", "false")},
                            {"8", notify_params("8", "1", "false", other_a)},
                            {"7", notify_params("7", "1", "true")}}},
        {"another id with the same content", {{"7", notify_params("7")}, {"9", notify_params("9")},
                                              {"7", notify_params("7")}}},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        stratum_context* context = peer.context();
        subscribe(context, 2);
        std::vector<std::string> handed_out;  // job id and header bytes 0-121 of every work
        for (const auto& [job_id, params] : c.notifies) {
            ASSERT_TRUE(dispatch(context, call("mining.notify", params)).handled) << c.name;
            // Three works for each notify, so a counter that started again would repeat at once.
            // "Back and forth" makes 15 works from five notifies, and the counter has to run
            // through 15 different values.
            for (int i = 0; i < 3; i++) {
                work w{};
                ASSERT_TRUE(stratum_gen_work(context, &w)) << c.name;
                EXPECT_STREQ(w.job_id, job_id.c_str()) << c.name;
                // The job id is part of the key, so two entries are equal only if both the id and
                // the 122 header bytes match. The works are freed by hand here because only this
                // text is kept.
                handed_out.push_back(job_id + " " + to_hex(w.data, 122));
                free(w.job_id);
                free(w.extranonce2);
            }
        }
        // insert() reports false in second when the text is already in the set. Collecting the
        // repeats in a list, instead of comparing counts, makes a failure print which headers came
        // twice.
        std::set<std::string> seen;
        std::vector<std::string> twice;
        for (const std::string& h : handed_out)
            if (!seen.insert(h).second) twice.push_back(h);
        EXPECT_EQ(twice, std::vector<std::string>{}) << c.name;
    }
}

// The width of extranonce2 is decided by the subscription, so a notify has to take it from the
// context even when the job id is the one already held. Work built with the old width would have a
// header laid out for the earlier session.
TEST(StratumNotify, ANewSubscriptionsExtranonce2SizeReachesTheJob)
{
    stratum_peer peer;
    stratum_context* context = peer.context();
    subscribe(context, 2);
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1"))).handled);
    build_work(context);
    // A reconnection subscribed with a larger extranonce2; the pool repeats its job id.
    subscribe(context, 4);
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1"))).handled);
    EXPECT_EQ(context->job.extranonce2_size, 4u);
    // The one work built before had moved the two-byte counter to 0100. With the new width the
    // counter is four zero bytes, not the old value extended.
    EXPECT_EQ(counter(context), "00000000");
    work w{};
    ASSERT_TRUE(stratum_gen_work(context, &w));
    EXPECT_EQ(w.extranonce2_size, 4u);
    // From byte 112 the header holds extranonce1 (aabb), followed directly by the four bytes of
    // extranonce2, here zero for the first work. The last two of the eight bytes compared lie
    // behind both and stay zero.
    EXPECT_EQ(to_hex(w.data + 112, 8), "aabb000000000000");
    free(w.job_id);
    free(w.extranonce2);
}

// set_difficulty only writes pending_difficulty, and notify copies that into the job. The two
// steps are kept apart because the pool judges shares of a job by the difficulty in force when the
// job was sent.
TEST(StratumSetDifficulty, TakesEffectWithTheNextNotify)
{
    // The first flag turns debug on. An accepted difficulty is logged only then: the plausible
    // values in the test of low difficulties below run with it off and expect an empty log.
    option_flags flags(true, false);
    stratum_peer peer;
    stratum_context* context = peer.context();
    subscribe(context, 4);
    dispatch_run run = dispatch(context, call("mining.set_difficulty", "[8]"));
    EXPECT_TRUE(run.handled);
    EXPECT_EQ(run.log, std::vector<std::string>{"Stratum difficulty set to 8"});
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1"))).handled);
    EXPECT_EQ(context->job.difficulty, 8.0);

    // After the notify: the job keeps its difficulty, the next one gets the new.
    run = dispatch(context, call("mining.set_difficulty", "[0.5]"));
    EXPECT_TRUE(run.handled);
    EXPECT_EQ(run.log, std::vector<std::string>{"Stratum difficulty set to 0.5"});
    // Both values exist side by side until the next notify: the job is still at 8 while 0.5 waits
    // in pending_difficulty.
    EXPECT_EQ(context->job.difficulty, 8.0);
    EXPECT_EQ(context->pending_difficulty, 0.5);
    ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j2"))).handled);
    EXPECT_EQ(context->job.difficulty, 0.5);
}

TEST(StratumSetDifficulty, ZeroNegativeOrNoNumberIsRefusedAndTheDifficultyStays)
{
    // With debug on the refusal is said, the value shown as JSON; without it nothing is logged.
    const struct {
        // The value shown is element 0 of params. A string appears without its quotes, so "8" is
        // shown as 8, and a nested list keeps its brackets. An empty list, or params that are no
        // list, have no element 0 and give (none).
        const char* params;
        const char* shown;
    } cases[] = {
        {"[0]", "0"}, {"[0.0]", "0.0"}, {"[-1]", "-1"}, {"[-0.5]", "-0.5"}, {"[\"8\"]", "8"},
        {"[null]", "null"}, {"[[8]]", "[8]"}, {"[]", "(none)"}, {"null", "(none)"}, {"8", "(none)"},
    };
    // The refusal itself must not depend on the debug flag: handled and pending_difficulty are
    // checked the same way in both rounds, and just the expected log differs.
    for (const bool debug : {true, false}) {
        for (const auto& c : cases) {
            option_flags flags(debug, false);
            stratum_peer peer;
            // A value that none of the cases sends and that differs from the 1 used by
            // subscribe(), so an overwritten or reset difficulty cannot pass unnoticed.
            peer.context()->pending_difficulty = 4;
            const dispatch_run run = dispatch(peer.context(), call("mining.set_difficulty", c.params));
            EXPECT_FALSE(run.handled) << c.params;
            const std::vector<std::string> said{"DEBUG: Stratum difficulty " + std::string(c.shown) +
                                                " ignored: not a number above zero"};
            EXPECT_EQ(run.log, debug ? said : std::vector<std::string>{}) << c.params;
            EXPECT_EQ(peer.context()->pending_difficulty, 4.0) << c.params;
        }
    }
}

// A low difficulty is still the pool's decision, so the line is handled and the value stored even
// at 1e-300; the warning is all that is added. The last value without a warning is 2^-12 = 1/4096
// = 0.000244140625, and 0.0001 lies below it.
TEST(StratumSetDifficulty, ImplausiblyLowIsTakenWithAWarning)
{
    const struct {
        const char* params;
        double difficulty;
        bool warned;
    } cases[] = {
        {"[1e-300]", 1e-300, true},
        {"[0.0001]", 0.0001, true},
        {"[0.000244140625]", 0x1p-12, false},
        {"[0.125]", 0.125, false},
    };
    for (const auto& c : cases) {
        option_flags flags(false, false);
        stratum_peer peer;
        const dispatch_run run = dispatch(peer.context(), call("mining.set_difficulty", c.params));
        EXPECT_TRUE(run.handled) << c.params;
        // An exact comparison of doubles is fine here: the JSON text and the literal in the table
        // are the same decimal and round to the same double, and 2^-12 has an exact decimal form.
        EXPECT_EQ(peer.context()->pending_difficulty, c.difficulty) << c.params;
        char warning[160];
        snprintf(warning, sizeof warning,
                 "Stratum difficulty %g is implausibly low: nearly every hash is a share (a fault at the pool?)",
                 c.difficulty);
        EXPECT_EQ(run.log, c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{}) << c.params;
    }
}

namespace {

// redirect_allowed for a scope.
class redirects {
public:
    // redirect_allowed is a global that other tests read as well. Restoring it in the destructor
    // also covers a test that leaves early through an ASSERT.
    explicit redirects(bool allowed) : saved_(redirect_allowed) { redirect_allowed = allowed; }
    ~redirects() { redirect_allowed = saved_; }

private:
    bool saved_;
};

}  // namespace

// The new URL is put together from the scheme of the current one and the host and port of the
// request. The port may be a number or a string, of which the leading digits count ("3333abc"
// gives 3333), and a bare IPv6 address gets brackets while one that has them is left alone.
TEST(StratumReconnect, FollowedWhenRedirectsAreAllowed)
{
    const struct {
        const char* params;
        const char* url;
        // Rows that give only two values start from this plain TCP URL; the rows about the scheme
        // name their own old URL.
        const char* old_url = "stratum+tcp://old:1";
    } cases[] = {
        {"[\"pool.example\", \"3333\"]", "stratum+tcp://pool.example:3333"},
        {"[\"pool.example\", 4444, 0]", "stratum+tcp://pool.example:4444"},
        {"[\"10.0.0.7\", \"3333abc\"]", "stratum+tcp://10.0.0.7:3333"},
        {"[\"::1\", 3333]", "stratum+tcp://[::1]:3333"},
        {"[\"[fe80::1]\", 3333]", "stratum+tcp://[fe80::1]:3333"},
        // A plain connection goes on with the plain scheme in its usual spelling; one inside
        // TLS keeps its TLS scheme as written, so the pool cannot move it out of TLS.
        {"[\"pool.example\", 3333]", "stratum+tcp://pool.example:3333", "STRATUM+TCP://old:1"},
        {"[\"pool.example\", 3333]", "stratum+ssl://pool.example:3333", "stratum+ssl://old:1"},
        {"[\"::1\", \"443\"]", "stratum+tls://[::1]:443", "stratum+tls://old:1"},
        {"[\"pool.example\", 3333]", "Stratum+SSL://pool.example:3333", "Stratum+SSL://old:1"},
    };
    for (const auto& c : cases) {
        redirects allowed(true);
        stratum_peer peer;
        // The context's url is a heap string that is released with free, so a literal must not be
        // put there directly; strdup gives it a copy it can own.
        peer.context()->url = strdup(c.old_url);
        const dispatch_run run = dispatch(peer.context(), call("client.reconnect", c.params));
        EXPECT_TRUE(run.handled) << c.params;
        EXPECT_EQ(run.log, std::vector<std::string>{std::string("Server requested reconnection to ") + c.url});
        EXPECT_STREQ(peer.context()->url, c.url);
    }
}

// With redirects off the request still counts as handled, since it was a valid call that was
// understood. The URL is worked out for the log message only and the context keeps its old one.
TEST(StratumReconnect, OnlyLoggedWithNoRedirect)
{
    redirects allowed(false);
    stratum_peer peer;
    peer.context()->url = strdup("stratum+tcp://old:1");
    const dispatch_run run = dispatch(peer.context(), call("client.reconnect", "[\"pool.example\", \"3333\"]"));
    EXPECT_TRUE(run.handled);
    EXPECT_EQ(run.log, std::vector<std::string>{"Ignoring request to reconnect to stratum+tcp://pool.example:3333"});
    EXPECT_STREQ(peer.context()->url, "stratum+tcp://old:1");
}

TEST(StratumReconnect, RefusedWithoutAHostAndPort)
{
    const char* refused = "Stratum reconnect request refused: not a host and port";
    const struct {
        const char* params;
        // Two kinds of refusal. Nothing is logged when there is no host string or the port is
        // missing or reads as 0, as "x" does. When both are there but cannot form an address, the
        // refusal is logged: 70000 is above the highest port 65535, and a path, a user part, a
        // second port or a space in the host would change what the URL means.
        std::vector<std::string> log;
    } cases[] = {
        {"[]", {}},
        {"[5, 3333]", {}},
        {"[\"pool.example\"]", {}},
        {"[\"pool.example\", 0]", {}},
        {"[\"pool.example\", \"x\"]", {}},
        {"[\"pool.example\", 70000]", {refused}},
        {"[\"pool.example\", -1]", {refused}},
        {"[\"pool.example/path\", 3333]", {refused}},
        {"[\"user@pool.example\", 3333]", {refused}},
        {"[\"pool.example:99\", 3333]", {refused}},
        {"[\"pool example\", 3333]", {refused}},
        {"[\"\", 3333]", {refused}},
    };
    for (const auto& c : cases) {
        redirects allowed(true);
        stratum_peer peer;
        peer.context()->url = strdup("stratum+tcp://old:1");
        const dispatch_run run = dispatch(peer.context(), call("client.reconnect", c.params));
        EXPECT_FALSE(run.handled) << c.params;
        EXPECT_EQ(run.log, c.log) << c.params;
        // Whichever way the request was refused, the URL must be untouched, or the next connection
        // attempt would go to a half-checked address.
        EXPECT_STREQ(peer.context()->url, "stratum+tcp://old:1") << c.params;
    }
}

// The answer repeats the request's id as it came, number or string with quotes. Without an id to
// answer to, whether null or absent, nothing is sent and the call counts as not handled. Method
// names are matched without regard to case.
TEST(StratumGetVersion, AnsweredUnlessTheIdIsNull)
{
    const struct {
        std::string line;
        bool handled;
        std::string reply;
    } cases[] = {
        {call("client.get_version", "[]", "7"), true, "{\"id\": 7, \"error\": null, \"result\": \"veltrum/2.4-vdl\"}\n"},
        {call("CLIENT.GET_VERSION", "[]", "\"v\""), true, "{\"id\": \"v\", \"error\": null, \"result\": \"veltrum/2.4-vdl\"}\n"},
        {call("client.get_version", "[]", "null"), false, ""},
        {"{\"method\": \"client.get_version\"}", false, ""},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        EXPECT_EQ(dispatch(peer.context(), c.line).handled, c.handled) << c.line;
        EXPECT_EQ(peer.drain(), c.reply) << c.line;
    }
}

// Logging and answering are independent of each other. The log depends on whether params has a
// first element, the reply on whether the id is non-null, and the call counts as handled in each
// of these cases, even with empty params and id 4.
TEST(StratumShowMessage, LoggedAndAnsweredUnlessTheIdIsNull)
{
    const struct {
        std::string line;
        std::vector<std::string> log;
        std::string reply;
    } cases[] = {
        {call("client.show_message", "[\"pool maintenance at noon\"]", "3"), {"MESSAGE FROM SERVER: pool maintenance at noon"},
         "{\"id\": 3, \"error\": null, \"result\": true}\n"},
        {call("client.show_message", "[\"quiet\"]"), {"MESSAGE FROM SERVER: quiet"}, ""},
        {call("client.show_message", "[]", "4"), {}, "{\"id\": 4, \"error\": null, \"result\": true}\n"},
        // The pool's text cannot forge log lines or send the terminal escapes.
        {call("client.show_message", "[\"one\\n[2026-01-01 00:00:00] forged\\u001b[2J\"]"),
         {"MESSAGE FROM SERVER: one\\x0a[2026-01-01 00:00:00] forged\\x1b[2J"}, ""},
        {call("client.show_message", "[{\"a\": 1}]"), {"MESSAGE FROM SERVER: {\"a\": 1}"}, ""},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        const dispatch_run run = dispatch(peer.context(), c.line);
        EXPECT_TRUE(run.handled) << c.line;
        EXPECT_EQ(run.log, c.log) << c.line;
        EXPECT_EQ(peer.drain(), c.reply) << c.line;
    }
}

// False tells the caller that the line was not one of the pool's calls, for example that it is an
// answer to a request of ours. Such a line is passed over in silence and gets no reply, even when
// it has an id like mining.ping here; only text that is not valid JSON leaves a message.
TEST(StratumDispatch, LinesThatAreNoCallHandledHereReturnFalse)
{
    const struct {
        std::string line;
        bool decode_error;
    } cases[] = {
        {"{\"id\": 4, \"result\": true, \"error\": null}", false},
        {call("mining.ping", "[]", "1"), false},
        {"{\"id\": 1, \"method\": 5, \"params\": []}", false},
        {"[1, 2, 3]", false},
        {"{\"method\": \"mining.set_difficulty\"", true},
        {"", true},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        const dispatch_run run = dispatch(peer.context(), c.line);
        EXPECT_FALSE(run.handled) << c.line;
        ASSERT_EQ(run.log.size(), c.decode_error ? 1u : 0u) << c.line;
        if (c.decode_error) {
            // Only the fixed start of the message is compared; what follows it is not pinned by
            // this test.
            EXPECT_EQ(run.log[0].rfind("JSON decode failed(", 0), 0u) << run.log[0];
        }
        EXPECT_EQ(peer.drain(), "") << c.line;
    }
}

namespace {

// current_work, the restart flags and the miner count, set for a test and put back after it.
class shared_work_state : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Everything global is saved before anything is changed, and TearDown() puts it back. Two
        // threads match the two slots of flags_, so a loop over opt.threads stays inside the array
        // that restart_flags now points to.
        saved_threads_ = opt.threads;
        saved_flags_ = restart_flags;
        saved_time_ = current_work_time.load();
        opt.threads = 2;
        restart_flags = flags_;
        for (auto& f : flags_) f.flag = 0;
        saved_work_ = current_work;
        // The assignment above copied the struct with its pointers, so saved_work_ now holds the
        // strings of the earlier work. Emptying current_work keeps the code under test from
        // freeing or replacing them.
        current_work = work{};
        current_work_time = 0;
        subscribe(peer_.context(), 2);
    }

    void TearDown() override
    {
        // Frees the work the test left behind. This has to come before the saved work is put back,
        // or the saved one's strings would be freed and the test's would leak.
        release_work(&current_work);
        current_work = saved_work_;
        current_work_time = saved_time_;
        restart_flags = saved_flags_;
        opt.threads = saved_threads_;
    }

    // Runs the stratum thread's step once on the test's thread and returns whether it rebuilt
    // current_work. The log is replaced on each call, not added to, so a check sees the messages
    // of the latest step alone.
    bool refresh(std::vector<std::string>* log)
    {
        bool rebuilt = false;
        const std::string err = capture_stderr([&] { rebuilt = stratum_refresh_work(peer_.context()); });
        *log = log_messages(err);
        return rebuilt;
    }

    // True only when both miners are told to restart. Its negation does not mean that nobody was,
    // so tests that expect no restart look at the two flags themselves.
    bool flags_raised() const { return flags_[0].flag && flags_[1].flag; }

    stratum_peer peer_;
    restart_slot flags_[2];

private:
    int saved_threads_ = 0;
    restart_slot* saved_flags_ = nullptr;
    time_t saved_time_ = 0;
    work saved_work_{};
};

}  // namespace

using StratumRefreshWork = shared_work_state;

TEST_F(StratumRefreshWork, ANewJobBecomesCurrentWorkAndRestartsMinersOnlyWhenClean)
{
    std::vector<std::string> log;
    // Without a job there is nothing to build from, so the step reports that current_work was not
    // rebuilt.
    EXPECT_FALSE(refresh(&log));  // no job yet

    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("j1", "1", "false"))).handled);
    EXPECT_TRUE(refresh(&log));
    EXPECT_EQ(log, std::vector<std::string>{});
    EXPECT_STREQ(current_work.job_id, "j1");
    EXPECT_NE(current_work_time.load(), 0);
    EXPECT_FALSE(flags_[0].flag || flags_[1].flag);
    // Miners can compare their work with this published head instead of the whole of current_work.
    // It has to follow a rebuild, and its first 32 bytes are hdr_a of the new job.
    uint8_t head[current_work_head_bytes];
    current_work_head(head);
    EXPECT_EQ(to_hex(head, 32), hex_a);

    // The same job again: current_work stays as it is.
    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("j1", "1", "true"))).handled);
    // The clean flag alone does not make a job new: id, content and difficulty are as before, so
    // nothing is built and the extranonce2 stays that of the first work.
    EXPECT_FALSE(refresh(&log));
    EXPECT_EQ(to_hex(current_work.extranonce2, current_work.extranonce2_size), "0000");

    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("j2", "1", "true"))).handled);
    EXPECT_TRUE(refresh(&log));
    EXPECT_EQ(log, std::vector<std::string>{"Stratum requested work restart"});
    EXPECT_STREQ(current_work.job_id, "j2");
    EXPECT_TRUE(flags_raised());
}

TEST_F(StratumRefreshWork, AfterAReconnectionTheSameJobIsBuiltAgain)
{
    std::vector<std::string> log;
    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("j1", "1", "false"))).handled);
    EXPECT_TRUE(refresh(&log));
    current_work_time = 0;  // what a reconnection leaves
    EXPECT_TRUE(refresh(&log));
    EXPECT_STREQ(current_work.job_id, "j1");
    // The rebuilt work has the next extranonce2, not 0000 again. Building the same job a second
    // time must not hand out a header that a miner may already have scanned.
    EXPECT_EQ(to_hex(current_work.extranonce2, current_work.extranonce2_size), "0100");
    EXPECT_NE(current_work_time.load(), 0);
}

// The target is part of the work, so a job that comes again under the same id with another
// difficulty has to be rebuilt even though its header fields are equal. Miners restart for a rise
// and for a fall, clean or not; the log message appears only when the notify was clean.
TEST_F(StratumRefreshWork, AJobSentAgainWithAnotherDifficultyIsRebuiltAndRestartsMiners)
{
    const struct {
        const char* name;
        const char* set_difficulty;  // params of a set_difficulty before the second notify, or null
        bool notify_again;
        const char* clean;
        bool rebuilt;
        bool restarted;
        double difficulty;  // of current_work's target afterwards
        std::vector<std::string> log;
    } cases[] = {
        {"a rise, same id, not clean", "[4]", true, "false", true, true, 4, {}},
        {"a rise, same id, clean", "[4]", true, "true", true, true, 4, {"Stratum requested work restart"}},
        {"a fall: rebuilt, and every miner restarted to report what now qualifies", "[0.5]", true, "false", true, true,
         0.5, {}},
        {"the same difficulty again", "[1]", true, "false", false, false, 1, {}},
        {"a rise not yet attached to the job", "[4]", false, "false", false, false, 1, {}},
    };
    for (const auto& c : cases) {
        // Each case on a connection of its own, from no work at all.
        stratum_peer peer;
        stratum_context* context = peer.context();
        subscribe(context, 2);
        // current_work is shared by the cases, so the last case's work is released and emptied
        // here. Otherwise its j1 would be taken for the one this case is about to send.
        release_work(&current_work);
        current_work = work{};
        current_work_time = 0;
        auto refresh_now = [&](std::vector<std::string>* log) {
            bool rebuilt = false;
            *log = log_messages(capture_stderr([&] { rebuilt = stratum_refresh_work(context); }));
            return rebuilt;
        };
        std::vector<std::string> log;
        ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1", "1", "false"))).handled);
        ASSERT_TRUE(refresh_now(&log)) << c.name;
        ASSERT_EQ(to_hex(current_work.extranonce2, current_work.extranonce2_size), "0000");
        // The flags are cleared after the first build so that what is found at the end comes from
        // the second refresh.
        for (auto& f : flags_) f.flag = 0;
        ASSERT_TRUE(dispatch(context, call("mining.set_difficulty", c.set_difficulty)).handled) << c.name;
        // Without a second notify the new difficulty stays in pending_difficulty. The job still
        // has 1, so the refresh finds nothing changed.
        if (c.notify_again) {
            ASSERT_TRUE(dispatch(context, call("mining.notify", notify_params("j1", "1", c.clean))).handled);
        }
        EXPECT_EQ(refresh_now(&log), c.rebuilt) << c.name;
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(flags_raised(), c.restarted) << c.name;
        // flags_raised() is also false when just one flag is up. Requiring both to be equal closes
        // that gap for the cases that expect no restart.
        EXPECT_EQ(flags_[0].flag.load(), flags_[1].flag.load()) << c.name;
        uint8_t target[32];
        // The work's target is computed from the job's difficulty divided by 65536, so the
        // expected one needs the same scaling: a difficulty of 4 becomes 4 / 65536 before the
        // conversion.
        target_from_difficulty(target, c.difficulty / 65536);
        EXPECT_EQ(to_hex(current_work.target, 32), to_hex(target, 32)) << c.name;
        // A rebuilt work is the next work of the same job: the next extranonce2.
        EXPECT_EQ(to_hex(current_work.extranonce2, current_work.extranonce2_size), c.rebuilt ? "0100" : "0000")
            << c.name;
    }
}

// A clean job must stop every miner, and the step cannot tell that from current_work alone: here
// current_work already holds j2 when the step runs, and comparing job ids would find nothing new.
TEST_F(StratumRefreshWork, ACleanJobAMinerBuiltWorkFromFirstStillRestartsEveryMiner)
{
    std::vector<std::string> log;
    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("j1", "1", "true"))).handled);
    ASSERT_TRUE(refresh(&log));
    for (auto& f : flags_) f.flag = 0;
    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("j2", "1", "true"))).handled);
    // Before the stratum thread gets to it, a miner whose share of j1 ran out makes the next
    // work, which is j2's now.
    {
        // current_work and its published head change under one hold of the lock, so nobody holding
        // it sees the two apart. The block ends before refresh() is called, since a std::mutex
        // must not be locked again by the thread that has it.
        std::lock_guard<std::mutex> hold(current_work_lock);
        ASSERT_TRUE(stratum_gen_work(peer_.context(), &current_work));
        publish_current_work_head();
    }
    ASSERT_STREQ(current_work.job_id, "j2");
    // The return value is left unchecked: whether current_work is built once more does not matter
    // here, only that the restart is announced and both flags go up.
    refresh(&log);
    EXPECT_EQ(log, std::vector<std::string>{"Stratum requested work restart"});
    EXPECT_TRUE(flags_raised());
    // Once: the next line with nothing new restarts nobody.
    for (auto& f : flags_) f.flag = 0;
    // The clean job's restart is used up by the step that carried it out. If it stayed pending,
    // each further line from the pool would throw the miners off their work.
    EXPECT_FALSE(refresh(&log));
    EXPECT_FALSE(flags_[0].flag || flags_[1].flag);
}

// The job id is not enough to recognise a job. With the id 7 unchanged but another hdr_a the work
// must be rebuilt and both miners restarted, whether or not the notify is clean; as in the
// difficulty test, only a clean one is logged.
TEST_F(StratumRefreshWork, AJobIdUsedAgainWithNewContentIsANewJob)
{
    const std::string other_a(64, 'e');
    for (const char* clean : {"false", "true"}) {
        std::vector<std::string> log;
        // The second round reuses the same connection, whose job still has the content of the
        // first round. Emptying current_work and its time makes the next refresh build from the
        // notify that follows.
        release_work(&current_work);
        current_work = work{};
        current_work_time = 0;
        ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("7", "1", "true"))).handled);
        ASSERT_TRUE(refresh(&log));
        for (auto& f : flags_) f.flag = 0;
        ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("7", "1", clean, other_a))).handled);
        EXPECT_TRUE(refresh(&log)) << clean;
        EXPECT_EQ(to_hex(current_work.data, 32), other_a) << clean;
        // The old content is void at the pool whatever the flag: nobody mines it on.
        EXPECT_TRUE(flags_raised()) << clean;
        EXPECT_EQ(log, std::string(clean) == "true" ? std::vector<std::string>{"Stratum requested work restart"}
                                                    : std::vector<std::string>{})
            << clean;
    }
}

TEST_F(StratumRefreshWork, AJobPushedOutOfTheTableBeforeItsTimeRestartsEveryMiner)
{
    std::vector<std::string> log;
    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("held", "1", "false"))).handled);
    ASSERT_TRUE(refresh(&log));
    // One job is in the table already, so limit - 1 more fill it exactly and push nothing out.
    // Writing the bound as i + 1 < limit avoids a subtraction on an unsigned value.
    for (size_t i = 0; i + 1 < stratum_live_job_limit; i++) {
        ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("n" + std::to_string(i), "1", "false"))).handled);
    }
    EXPECT_TRUE(refresh(&log));
    EXPECT_FALSE(flags_[0].flag || flags_[1].flag);  // every job still in the table
    // One job more than the table holds, so the oldest, "held", is pushed out. A miner may still
    // be working on it, and its shares would no longer count as live; that is why the miners
    // restart although no job was clean, and why no message about a request from the pool is
    // logged.
    ASSERT_TRUE(dispatch(peer_.context(), call("mining.notify", notify_params("over", "1", "false"))).handled);
    EXPECT_TRUE(refresh(&log));
    EXPECT_TRUE(flags_raised());
    EXPECT_EQ(log, std::vector<std::string>{});
}

// A higher difficulty means a smaller target, so the target of 4 is harder than that of 1. Equal
// targets are not harder. The pair of 2^34 and 2^33 checks that two very small targets are still
// told apart.
TEST(TargetIsHarder, ComparesTheTargetsAs256BitLittleEndianNumbers)
{
    const struct {
        double a, b;  // difficulties
        bool harder;
    } cases[] = {
        {4, 1, true}, {1, 4, false}, {1, 1, false}, {65536.0 * 65536 * 4, 65536.0 * 65536 * 2, true}, {0.5, 1, false},
    };
    for (const auto& c : cases) {
        uint8_t a[32], b[32];
        target_from_difficulty(a, c.a / 65536);
        target_from_difficulty(b, c.b / 65536);
        EXPECT_EQ(target_is_harder(a, b), c.harder) << c.a << " vs " << c.b;
    }
    // Word 7 weighs more than word 0.
    uint8_t low[32] = {}, high[32] = {};
    // As little-endian numbers low is 255 and high is 2^248, because byte 31 is the most
    // significant. A comparison that began at byte 0 would put them the wrong way round.
    low[0] = 0xFF;
    high[31] = 0x01;
    EXPECT_TRUE(target_is_harder(low, high));
    EXPECT_FALSE(target_is_harder(high, low));
}
