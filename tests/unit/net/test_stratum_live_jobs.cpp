// The live jobs of a Stratum connection: which jobs the pool still takes shares for, and at
// what difficulty, as notifies, clean jobs and new subscriptions come and go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/stratum_connection.h"
#include "net/stratum_context.h"
#include "net/stratum_methods.h"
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
        // The %g format drops trailing zeros, so a difficulty of 16 reads "@16" and the tables can
        // be written by hand.
        char text[64];
        snprintf(text, sizeof text, "@%g", context->live_jobs.entries[i].difficulty);
        out.push_back(context->live_jobs.entries[i].job_id + std::string(text));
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

TEST(StratumLiveJobs, TheTableIsBoundedAndTheOldestJobGivesWay)
{
    stratum_peer peer;
    subscribe(peer.context());
    std::vector<step> steps;
    // The loop runs up to and including the limit, so it sends one job more than the table holds.
    // The extra one pushes out j0, and j1 becomes the oldest.
    for (size_t i = 0; i <= stratum_live_job_limit; i++) steps.push_back({"j" + std::to_string(i), false, 0});
    play(peer.context(), steps);
    EXPECT_EQ(peer.context()->live_jobs.count, stratum_live_job_limit);
    EXPECT_EQ(live_jobs_find(&peer.context()->live_jobs, "j0"), nullptr);
    EXPECT_NE(live_jobs_find(&peer.context()->live_jobs, "j1"), nullptr);
    EXPECT_NE(live_jobs_find(&peer.context()->live_jobs, ("j" + std::to_string(stratum_live_job_limit)).c_str()),
              nullptr);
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
    // A share must pass two tests: its job id is in the table, and the extranonce1 inside its
    // header equals the connection's. The last row fails the second test by a single bit, BC
    // against BB.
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
        // The pointer is borrowed from the table of string literals, so this work must not be
        // released.
        w.job_id = const_cast<char*>(c.job_id);
        // The header carries extranonce1 from byte 112 on, clear of the filler written to bytes 0
        // to 95 below.
        memcpy(w.data + 112, c.extranonce1, 2);
        memset(w.data, 0x5A, 96);  // bytes 0..95 play no part
        // Starts at 0, which is also what the rows without a live job expect to read afterwards.
        double difficulty = 0;
        EXPECT_EQ(stratum_share_is_live(context, &w, &difficulty), c.live) << c.name;
        EXPECT_EQ(difficulty, c.difficulty) << c.name;
    }
}
