// The live jobs of a Stratum connection: which jobs the pool still takes shares for, and at
// what difficulty, as notifies, clean jobs and new subscriptions come and go.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/stratum_connection.h"
#include "net/stratum_context.h"
#include "net/stratum_methods.h"
#include "net/stratum_work.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

namespace {

const std::string hex_a(64, 'a');

// The id is null because the pool expects no answer to a notify. The clean flag is the last
// element, written as a bare JSON true or false.
std::string notify_line(const std::string& job_id, bool clean)
{
    return "{\"id\": null, \"method\": \"mining.notify\", \"params\": [\"" + job_id + "\", \"" + hex_a + "\", \"" +
           hex_a + "\", \"" + hex_a + "\", 1, \"0004\", \"00000000539a3f10\", " + (clean ? "true" : "false") + "]}";
}

std::string difficulty_line(double difficulty)
{
    return "{\"id\": null, \"method\": \"mining.set_difficulty\", \"params\": [" + std::to_string(difficulty) + "]}";
}

// The table as "id@difficulty" texts, oldest notify first.
std::vector<std::string> live(const stratum_context* context)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < context->live_jobs.count; i++) {
        char text[64];
        const stratum_live_job* job = live_jobs_at(&context->live_jobs, i);
        snprintf(text, sizeof text, "@%g", job->difficulty);
        out.push_back(job->job_id + std::string(text));
    }
    return out;
}

// One step of a pool's talk: a notify (clean or not) after an optional set_difficulty.
struct step {
    std::string job_id;
    bool clean;
    double difficulty;  // 0: no set_difficulty before the notify
};

// The difficulty goes out before the notify because a notify takes the difficulty announced so
// far. A failed ASSERT here leaves this function but not the test that called it.
void play(stratum_context* context, const std::vector<step>& steps)
{
    for (const step& s : steps) {
        if (s.difficulty > 0) {
            ASSERT_TRUE(stratum_dispatch_call(context, difficulty_line(s.difficulty).c_str()));
        }
        ASSERT_TRUE(stratum_dispatch_call(context, notify_line(s.job_id, s.clean).c_str()));
    }
}

// Puts the context in the state a subscription would leave, without talking to a pool. The old
// extranonce1 is freed first, so this may be called again on the same context. The pending
// difficulty of 1 is what steps without a difficulty of their own end up with, shown as "@1".
void subscribe(stratum_context* context)
{
    free(context->extranonce1);
    context->extranonce1 = static_cast<uint8_t*>(malloc(2));
    context->extranonce1[0] = 0xAA;
    context->extranonce1[1] = 0xBB;
    context->extranonce1_size = 2;
    context->extranonce2_size = 2;
    context->pending_difficulty = 1.0;
}

}  // namespace

TEST(StratumLiveJobs, NotifiesKeepOldJobsUntilACleanOneVoidsThem)
{
    // An entry keeps the difficulty of its own notify: when j3 arrives at 4, j1 and j2 stay at 1.
    // Sending j1 again at 8 moves it behind j2 instead of adding a second entry, which gives j2@1,
    // j1@8.
    const struct {
        const char* name;
        std::vector<step> steps;
        std::vector<std::string> live;
    } cases[] = {
        {"non-clean jobs stay live together", {{"j1", false, 0}, {"j2", false, 0}, {"j3", false, 0}},
         {"j1@1", "j2@1", "j3@1"}},
        {"a clean job voids every other", {{"j1", false, 0}, {"j2", false, 0}, {"j3", true, 0}}, {"j3@1"}},
        {"a clean job then non-clean ones", {{"j1", true, 0}, {"j2", false, 0}, {"j3", false, 4}},
         {"j1@1", "j2@1", "j3@4"}},
        {"a job sent again takes the new difficulty and is the newest",
         {{"j1", false, 0}, {"j2", false, 0}, {"j1", false, 8}}, {"j2@1", "j1@8"}},
        {"a job sent again as clean voids the others", {{"j1", false, 0}, {"j2", false, 0}, {"j1", true, 2}},
         {"j1@2"}},
        {"the difficulty of a notify, not the one announced after it", {{"j1", false, 16}}, {"j1@16"}},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        subscribe(peer.context());
        play(peer.context(), c.steps);
        EXPECT_EQ(live(peer.context()), c.live) << c.name;
    }
}

TEST(StratumLiveJobs, AReplacedJobIsKeptForItsTimeAndTheBoundsPushOutTheOldestWithARestart)
{
    const uint8_t layout[122] = {};
    auto note = [](stratum_job_table* table, const std::string& id, int64_t now, const uint8_t* l) {
        return live_jobs_note(table, strdup(id.c_str()), 1, false, l, now);
    };
    auto ids = [](const stratum_job_table* table) {
        std::vector<std::string> out;
        for (size_t i = 0; i < table->count; i++) out.push_back(live_jobs_at(table, i)->job_id);
        return out;
    };
    {
        // a is replaced by b at 10: it stays until 10 + the keep time; b, replaced at 20, longer.
        stratum_job_table table;
        note(&table, "a", 0, layout);
        note(&table, "b", 10, layout);
        note(&table, "c", 20, layout);
        EXPECT_FALSE(note(&table, "d", 10 + stratum_live_job_keep - 1, layout).evicted);
        EXPECT_EQ(ids(&table), (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_FALSE(note(&table, "e", 10 + stratum_live_job_keep, layout).evicted);
        EXPECT_EQ(ids(&table), (std::vector<std::string>{"b", "c", "d", "e"}));
        // The newest job stays whatever its age.
        EXPECT_FALSE(note(&table, "e", 1000, layout).evicted);
        EXPECT_EQ(ids(&table), (std::vector<std::string>{"e"}));
        live_jobs_clear(&table);
    }
    {
        // A flood inside the keep time: the count bound pushes out the oldest, which a miner
        // may still hold, and says so.
        stratum_job_table table;
        bool evicted = false;
        for (size_t i = 0; i < stratum_live_job_limit; i++) evicted |= note(&table, "f" + std::to_string(i), 5, layout).evicted;
        EXPECT_FALSE(evicted);
        EXPECT_TRUE(note(&table, "last", 5, layout).evicted);
        EXPECT_EQ(table.count, stratum_live_job_limit);
        EXPECT_EQ(live_jobs_find(&table, "f0"), nullptr);
        EXPECT_NE(live_jobs_find(&table, "f1"), nullptr);
        EXPECT_NE(live_jobs_find(&table, "last"), nullptr);
        live_jobs_clear(&table);
    }
    {
        // Long job ids: the bytes are bounded too, and the newest id stays however long it is.
        stratum_job_table table;
        const std::string long_id(stratum_live_job_id_bytes / 2, 'x');
        note(&table, long_id + "1", 5, layout);
        EXPECT_TRUE(note(&table, long_id + "2", 5, layout).evicted);
        EXPECT_EQ(table.count, 1u);
        const std::string longer(stratum_live_job_id_bytes * 2, 'y');
        EXPECT_TRUE(note(&table, longer, 6, layout).evicted);
        EXPECT_EQ(table.count, 1u);
        EXPECT_NE(live_jobs_find(&table, longer.c_str()), nullptr);
        live_jobs_clear(&table);
        EXPECT_EQ(table.id_bytes, 0u);
    }
}

TEST(StratumLiveJobs, ANewSubscriptionVoidsEveryJob)
{
    stratum_peer peer;
    subscribe(peer.context());
    play(peer.context(), {{"j1", false, 0}, {"j2", false, 0}});
    // The answer is set up before the call, since stratum_subscribe waits for it. It also carries
    // a new extranonce1 of four bytes, and shares built on the old one no longer fit.
    peer.answer({R"({"id": 1, "error": null, "result": [[["mining.notify", "s"]], "08000002", 4]})"});
    bool ok = false;
    capture_stderr([&] { ok = stratum_subscribe(peer.context()); });
    peer.finish();
    ASSERT_TRUE(ok);
    EXPECT_EQ(live(peer.context()), std::vector<std::string>{});
    // The pool sends a job of the new session: that one is live.
    play(peer.context(), {{"j2", false, 0}});
    // The id j2 was also used before the new subscription, yet it shows up once, as a job of the
    // new session.
    EXPECT_EQ(live(peer.context()), std::vector<std::string>{"j2@1"});
}

TEST(StratumLiveJobs, AShareIsLiveOnlyForALiveJobAndTheConnectionsExtranonce1)
{
    stratum_peer peer;
    stratum_context* context = peer.context();
    subscribe(context);
    play(context, {{"j1", true, 0}, {"j2", false, 4}});
    const struct {
        const char* name;
        const char* job_id;
        uint8_t extranonce1[2];
        bool live;
        double difficulty;
    } cases[] = {
        {"an older job, not voided", "j1", {0xAA, 0xBB}, true, 1},
        {"the newest job, at its difficulty", "j2", {0xAA, 0xBB}, true, 4},
        {"a job the pool never sent", "j3", {0xAA, 0xBB}, false, 0},
        {"no job id", nullptr, {0xAA, 0xBB}, false, 0},
        {"another extranonce1 (an earlier subscription's)", "j1", {0xAA, 0xBC}, false, 0},
    };
    for (const auto& c : cases) {
        work w{};
        stratum_job_layout(&context->job, w.data);  // j1 and j2 have the same content
        w.job_id = const_cast<char*>(c.job_id);
        memcpy(w.data + 112, c.extranonce1, 2);
        w.extranonce2_size = 2;
        double difficulty = 0;
        EXPECT_EQ(stratum_share_is_live(context, &w, &difficulty), c.live) << c.name;
        EXPECT_EQ(difficulty, c.difficulty) << c.name;
    }
}

namespace {

// A notify line of job_id with hdr_a all a_digit, clean or not.
std::string notify_with(const std::string& job_id, char a_digit, bool clean)
{
    const std::string a(64, a_digit);
    return "{\"id\": null, \"method\": \"mining.notify\", \"params\": [\"" + job_id + "\", \"" + a + "\", \"" + hex_a +
           "\", \"" + hex_a + "\", 1, \"0004\", \"00000000539a3f10\", " + (clean ? "true" : "false") + "]}";
}

// A share of the context's job as a miner builds it; the caller frees it with release_work.
work share_of_current_job(stratum_context* context)
{
    work w{};
    EXPECT_TRUE(stratum_gen_work(context, &w));
    return w;
}

bool is_live(stratum_context* context, const work* w)
{
    double difficulty = 0;
    return stratum_share_is_live(context, w, &difficulty);
}

}  // namespace

TEST(StratumLiveJobs, AJobThatNoCleanJobVoidedStaysLiveThroughManyNewerOnes)
{
    // A pool that sends a non-clean job every quarter of a second keeps every one of them:
    // a miner may scan the first for a minute after it came.
    stratum_peer peer;
    stratum_context* context = peer.context();
    subscribe(context);
    ASSERT_TRUE(stratum_dispatch_call(context, notify_line("first", false).c_str()));
    work first = share_of_current_job(context);
    for (int i = 0; i < 200; i++) {
        ASSERT_TRUE(stratum_dispatch_call(context, notify_with("n" + std::to_string(i), 'b', false).c_str()));
    }
    EXPECT_TRUE(is_live(context, &first));
    release_work(&first);
}

TEST(StratumLiveJobs, AShareIsLiveOnlyWithTheWholeLayoutOfItsJobsWork)
{
    const struct {
        const char* name;
        size_t second_extranonce2_size;  // of a new subscription with the same extranonce1; 0: none
        char resent_a;                   // the job sent again under its id with this hdr_a; 0: not sent again
        bool resent_clean;
        bool live;
    } cases[] = {
        {"the job as it was sent", 0, 0, false, true},
        {"the job sent again with the same content", 0, 'a', false, true},
        {"the job id used again with new content", 0, 'e', false, false},
        {"the job id used again with new content, clean", 0, 'e', true, false},
        {"a new subscription with the same extranonce2 size, the job sent again", 2, 'a', false, true},
        {"a new subscription with another extranonce2 size, the job sent again", 4, 'a', false, false},
    };
    for (const auto& c : cases) {
        stratum_peer peer;
        stratum_context* context = peer.context();
        subscribe(context);
        ASSERT_TRUE(stratum_dispatch_call(context, notify_with("7", 'a', true).c_str()));
        work old = share_of_current_job(context);
        if (c.second_extranonce2_size) {
            // What a reconnection's subscribe leaves: the same extranonce1, perhaps another size.
            live_jobs_clear(&context->live_jobs);
            context->extranonce2_size = c.second_extranonce2_size;
        }
        if (c.resent_a) {
            ASSERT_TRUE(stratum_dispatch_call(context, notify_with("7", c.resent_a, c.resent_clean).c_str()));
        }
        EXPECT_EQ(is_live(context, &old), c.live) << c.name;
        // Work built from what the pool sent last is always live.
        work now = share_of_current_job(context);
        EXPECT_TRUE(is_live(context, &now)) << c.name;
        release_work(&old);
        release_work(&now);
    }
}

TEST(StratumLiveJobs, ANewConnectionVoidsTheLastOnesJobsBeforeItsSocketTakesAShare)
{
    // The pool of the new connection never sent the old one's jobs; a share of them sent there
    // before the subscribe would also be read as the answer to mining.subscribe.
    stratum_peer peer;
    stratum_context* context = peer.context();
    subscribe(context);
    play(context, {{"j1", true, 0}});
    work w = share_of_current_job(context);
    ASSERT_TRUE(is_live(context, &w));

    const silent_listener server;
    const std::string url = "stratum+tcp://127.0.0.1:" + std::to_string(server.port);
    context->limits.connect_seconds = 5;
    // The socketpair's end stands for the last connection, already dropped.
    close(context->socket);
    context->socket = -1;
    ASSERT_TRUE(stratum_open_connection(context, url.c_str()));
    EXPECT_FALSE(is_live(context, &w));
    stratum_drop_connection(context);
    release_work(&w);
}
