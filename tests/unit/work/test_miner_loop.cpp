// The miner loop pass by pass, on a scan of the test's own, and the work requests behind it.
// Each test sets up the process-wide state for two miners (records, queues, restart flags,
// rates) and puts back what it found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/queue.h"
#include "base/state.h"
#include "base/time.h"
#include "gpu/m7_header.h"
#include "gpu/m7_reference.h"
#include "net/stratum_context.h"
#include "net/stratum_work.h"
#include "tests/unit/support/failing_malloc.h"
#include "tests/unit/support/test_data.h"
#include "work/miner.h"
#include "work/request_work.h"

namespace {

// Queues live for the whole process and have no destroy operation; keeping them reachable
// keeps leak checkers quiet.
message_queue* new_queue()
{
    static auto* kept = new std::vector<message_queue*>;  // never destroyed, like the queues
    kept->push_back(queue_new());
    return kept->back();
}

// An absolute deadline that has already passed: a pop on an empty queue returns at once.
const timespec* past()
{
    static timespec t = {1, 0};
    return &t;
}

// The nonces of one batch of the test's device (a GPU's).
constexpr uint32_t fake_batch = 524288;

// What a scan call saw.
struct scan_call {
    uint32_t nonce_hi;  // on entry
    uint64_t limit;
    uint32_t restart_flag;
    std::string job_id;
    std::vector<uint8_t> target;
};

// What a scan call reports: the header's nonce_hi on return (the last value covered), hashes
// done, and the 64-bit nonce values of the hits of its last batch. A hit need not meet the
// target: the fake then plays a device that computes wrongly.
struct scan_result {
    uint32_t nonce_hi;
    uint32_t hashes;
    std::vector<uint64_t> hits = {};
};

// The device of a test: records every call and plays back scripted results; without a script
// it advances as one batch without a candidate does.
struct fake_device {
    std::vector<scan_call> calls;
    std::deque<scan_result> script;
    std::vector<uint64_t> hits;  // what the last call reported, where the miner reads them
    const work* scanned = nullptr;  // the private work, to read its job id
    // With the test's clocks in place (clocks below): how long a scan lasts on the monotonic
    // clock, in microseconds, while the wall clock steps back an hour.
    int64_t scan_microseconds = 0;
};

// The test's clocks: a monotonic clock that moves only when a scan says so, and a wall clock
// that a time server sets back by an hour during every scan.
std::atomic<int64_t> monotonic_now{1000000000};  // microseconds
std::atomic<int> wall_steps{0};

time_value test_monotonic_clock()
{
    const int64_t t = monotonic_now;
    return {int32_t(t / 1000000), int32_t(t % 1000000)};
}

time_value test_wall_clock()
{
    time_value t = system_wall_clock();
    t.seconds -= 3600 * wall_steps;
    return t;
}

// Puts the test's clocks in place for the lifetime of the object.
struct test_clocks {
    test_clocks()
    {
        set_monotonic_clock_reader(test_monotonic_clock);
        set_wall_clock_reader(test_wall_clock);
    }
    ~test_clocks()
    {
        set_monotonic_clock_reader(nullptr);
        set_wall_clock_reader(nullptr);
        wall_steps = 0;
    }
};

gpu_context* as_context(fake_device* device) { return reinterpret_cast<gpu_context*>(device); }

uint32_t fake_scan(int id, gpu_context* context, uint8_t* header, const uint8_t* target, uint64_t limit,
                   uint32_t* hashes_done, const uint64_t** hits_found)
{
    auto* device = reinterpret_cast<fake_device*>(context);
    uint32_t nonce_hi;
    memcpy(&nonce_hi, header + 116, 4);
    const char* job = device->scanned && device->scanned->job_id ? device->scanned->job_id : "";
    device->calls.push_back({nonce_hi, limit, restart_flags[id].flag.load(), job, {target, target + 32}});
    usleep(200);  // a measurable scan, on the system's clock
    monotonic_now += device->scan_microseconds;
    wall_steps += 1;
    scan_result r = {nonce_hi + fake_batch - 1, fake_batch};
    if (!device->script.empty()) {
        r = device->script.front();
        device->script.pop_front();
    }
    memcpy(header + 116, &r.nonce_hi, 4);
    *hashes_done = r.hashes;
    device->hits = r.hits;
    *hits_found = device->hits.data();
    return uint32_t(r.hits.size());
}

// A 32-byte target whose top 64 bits are hi64, the rest all ones.
void set_target(uint8_t* target, uint64_t hi64)
{
    memset(target, 0xff, 32);
    for (int i = 0; i < 8; i++) target[24 + i] = uint8_t(hi64 >> (8 * i));
}

// The 64-bit nonce values, from nonce_hi from on, whose header (w's with that nonce_hi) meets
// w's target on the host, or does not: count of them.
std::vector<uint64_t> host_nonces(const work& w, bool meeting, uint32_t from, size_t count)
{
    std::vector<uint64_t> out;
    uint8_t header[m7_header_size];
    memcpy(header, w.data, sizeof header);
    for (uint32_t nonce_hi = from; out.size() < count; nonce_hi++) {
        m7_set_nonce_hi(header, nonce_hi);
        if (m7_header_meets_target(header, w.target) == meeting) out.push_back(m7_get_nonce(header));
    }
    return out;
}

// A heap work as the workio thread answers a fetch with: data filled with fill.
work* fetched_work(uint8_t fill)
{
    auto* w = static_cast<work*>(calloc(1, sizeof(work)));
    memset(w->data, fill, 122);
    w->target[28] = 0xFF;
    return w;
}

std::vector<workio_request*> drain(message_queue* queue)
{
    std::vector<workio_request*> items;
    while (auto* r = static_cast<workio_request*>(queue_pop(queue, past()))) items.push_back(r);
    return items;
}

class MinerLoop : public ::testing::Test {
protected:
    static constexpr int n = 2;
    thread_record records[n + 3] = {};
    restart_slot* flags = new restart_slot[n]();
    double rates[n] = {};
    fake_device devices[n];
    miner_state miners[n];

    options saved_opt = opt;
    thread_record* saved_records = thread_records;
    int saved_workio_index = workio_index;
    restart_slot* saved_flags = restart_flags;
    double* saved_rates = hash_rates;
    uint32_t saved_invalid = shares_invalid;
    uint64_t saved_unsent = shares_unsent;

    void SetUp() override
    {
        shares_invalid = 0;
        shares_unsent = 0;
        opt.threads = n;
        opt.benchmark = false;
        opt.quiet = false;
        opt.scantime = 5;
        stratum_active = false;
        long_poll_active = false;
        for (int i = 0; i <= n; i++) {
            records[i].id = i;
            records[i].queue = new_queue();
        }
        thread_records = records;
        workio_index = n;
        restart_flags = flags;
        hash_rates = rates;
        memset(&current_work, 0, sizeof current_work);
        current_work_time = 0;
        for (int i = 0; i < n; i++) {
            miner_begin(&miners[i], &records[i], as_context(&devices[i]), fake_scan);
            devices[i].scanned = &miners[i].private_work;
        }
    }

    void TearDown() override
    {
        for (auto* r : drain(workio_queue())) free_workio_request(r);
        for (auto& m : miners) release_work(&m.private_work);
        release_work(&current_work);
        memset(&current_work, 0, sizeof current_work);
        current_work_time = 0;
        stratum_active = false;
        long_poll_active = false;
        opt = saved_opt;
        thread_records = saved_records;
        workio_index = saved_workio_index;
        restart_flags = saved_flags;
        hash_rates = saved_rates;
        shares_invalid = saved_invalid;
        shares_unsent = saved_unsent;
        delete[] flags;
    }

    message_queue* workio_queue() { return records[n].queue; }

    // current_work as the stratum thread or a fetch would leave it: fresh, with a job id.
    void install_work(uint8_t fill, time_t age = 0)
    {
        release_work(&current_work);
        memset(&current_work, 0, sizeof current_work);
        memset(current_work.data, fill, 122);
        current_work.job_id = strdup("job-1");
        current_work_time = time(nullptr) - age;
    }

    miner_step pass(int id) { return miner_pass(&miners[id]); }
    uint32_t private_nonce_hi(int id) { return work_nonce_hi(&miners[id].private_work); }
};

TEST_F(MinerLoop, FirstScanStartsTheShareWithTheFallbackBound)
{
    install_work(0x31);
    for (int id = 0; id < n; id++) {
        ASSERT_EQ(pass(id), miner_step::scanned);
        const nonce_share share = miner_nonce_share(id, n);
        ASSERT_EQ(devices[id].calls.size(), 1u);
        EXPECT_EQ(devices[id].calls[0].nonce_hi, share.start) << id;
        EXPECT_EQ(devices[id].calls[0].limit, uint64_t(share.start) + 262143) << id;
        EXPECT_EQ(devices[id].calls[0].job_id, "job-1");
        EXPECT_NE(miners[id].private_work.job_id, current_work.job_id);  // a copy of its own
    }
    EXPECT_TRUE(drain(workio_queue()).empty());  // fresh work: nothing fetched
}

TEST_F(MinerLoop, SameWorkGoesOnAfterTheLastBatch)
{
    install_work(0x31);
    ASSERT_EQ(pass(0), miner_step::scanned);
    const uint32_t last_base = private_nonce_hi(0);
    EXPECT_EQ(last_base, fake_batch - 1);
    ASSERT_EQ(pass(0), miner_step::scanned);
    ASSERT_EQ(devices[0].calls.size(), 2u);
    EXPECT_EQ(devices[0].calls[1].nonce_hi, last_base + 1);
}

TEST_F(MinerLoop, EveryHitIsSubmittedWithACopyOfItsOwnAndTheScanGoesOnAfterTheBatch)
{
    install_work(0x31);
    set_target(current_work.target, uint64_t(1) << 62);  // one nonce in four meets it
    const uint32_t start = miner_nonce_share(1, n).start;
    const uint32_t last = start + 2 * fake_batch - 1;
    const std::vector<uint64_t> hits = host_nonces(current_work, true, start + fake_batch + 5, 3);
    devices[1].script = {{last, 2 * fake_batch, hits}};
    ASSERT_EQ(pass(1), miner_step::scanned);

    const auto requests = drain(workio_queue());
    ASSERT_EQ(requests.size(), hits.size()) << "one submission per hit";
    for (size_t k = 0; k < requests.size(); k++) {
        SCOPED_TRACE(k);
        const workio_request* r = requests[k];
        EXPECT_EQ(r->kind, submit);
        EXPECT_EQ(r->requester, &records[1]);
        ASSERT_NE(r->work, nullptr);
        EXPECT_EQ(m7_get_nonce(r->work->data), hits[k]) << "the hit's own nonce, in the hits' order";
        EXPECT_EQ(memcmp(r->work->data, miners[1].private_work.data, 116), 0);
        EXPECT_EQ(memcmp(r->work->data + 120, miners[1].private_work.data + 120, 8), 0);
        EXPECT_EQ(memcmp(r->work->target, current_work.target, 32), 0);
        ASSERT_NE(r->work->job_id, nullptr);
        EXPECT_STREQ(r->work->job_id, "job-1");
        // A deep copy each: the workio thread frees it while the miner goes on with its own.
        EXPECT_NE(r->work->job_id, miners[1].private_work.job_id);
        EXPECT_NE(r->work->job_id, current_work.job_id);
        if (k > 0) {
            EXPECT_NE(r->work, requests[k - 1]->work);
        }
    }
    for (auto* r : requests) free_workio_request(r);

    // The private work stays at the end of the batch, and the next scan begins after it.
    EXPECT_EQ(private_nonce_hi(1), last);
    ASSERT_EQ(pass(1), miner_step::scanned);
    ASSERT_EQ(devices[1].calls.size(), 2u);
    EXPECT_EQ(devices[1].calls[1].nonce_hi, last + 1);
    EXPECT_TRUE(drain(workio_queue()).empty());
}

// A device that computes wrongly (the fake reports a nonce that does not meet the target): that
// candidate is logged and counted, not sent; the good ones around it are.
TEST_F(MinerLoop, ACandidateTheHostDoesNotConfirmIsLoggedCountedAndNotSent)
{
    install_work(0x31);
    set_target(current_work.target, uint64_t(1) << 63);
    const uint32_t start = miner_nonce_share(0, n).start;
    const std::vector<uint64_t> good = host_nonces(current_work, true, start + 10, 2);
    const std::vector<uint64_t> bad = host_nonces(current_work, false, start + 10, 1);
    devices[0].script = {{start + fake_batch - 1, fake_batch, {good[0], bad[0], good[1]}}};
    miner_step step = miner_step::stop;
    const std::string log = capture_stderr([&] { step = pass(0); });
    EXPECT_EQ(step, miner_step::scanned);

    char expected[128];
    snprintf(expected, sizeof expected, "thread 0: nonce 0x%016llx does not validate on the host, not submitted",
             (unsigned long long)bad[0]);
    std::vector<std::string> lines = log_messages(log);
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0].rfind("thread 0: 524288 hashes, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(shares_invalid, 1u);

    const auto requests = drain(workio_queue());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(m7_get_nonce(requests[0]->work->data), good[0]);
    EXPECT_EQ(m7_get_nonce(requests[1]->work->data), good[1]);
    for (auto* r : requests) free_workio_request(r);
}

// Shares found faster than the upstream takes them: once share_backlog_limit submissions wait,
// further shares are counted and not sent, said once, and the miner goes on mining.
TEST_F(MinerLoop, SharesPastTheBacklogLimitAreCountedNotSentAndMiningGoesOn)
{
    for (size_t i = 0; i + 2 < share_backlog_limit; i++) {
        auto* waiting = static_cast<workio_request*>(calloc(1, sizeof(workio_request)));
        waiting->kind = fetch;
        ASSERT_TRUE(queue_push(workio_queue(), waiting));
    }
    install_work(0x31);
    set_target(current_work.target, uint64_t(1) << 63);
    const uint32_t start = miner_nonce_share(0, n).start;
    const std::vector<uint64_t> good = host_nonces(current_work, true, start + 10, 5);
    const std::vector<uint64_t> more = host_nonces(current_work, true, start + fake_batch + 10, 4);
    devices[0].script = {{start + fake_batch - 1, fake_batch, good}, {start + 2 * fake_batch - 1, fake_batch, more}};

    std::string log = capture_stderr([&] { EXPECT_EQ(pass(0), miner_step::scanned); });
    EXPECT_EQ(shares_unsent, 3u);
    std::vector<std::string> lines = log_messages(log);
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[1], "thread 0: shares are found faster than the upstream takes them: " +
                            std::to_string(share_backlog_limit) +
                            " wait to be sent, further shares are not sent (counted) while that many wait; "
                            "mining goes on");
    EXPECT_EQ(queue_length(workio_queue()), share_backlog_limit);

    // The next batch finds the backlog as full: counted, not said again, and still mining.
    log = capture_stderr([&] { EXPECT_EQ(pass(0), miner_step::scanned); });
    EXPECT_EQ(shares_unsent, 7u);
    EXPECT_EQ(log_messages(log).size(), 1u) << log;  // the meter line alone
    ASSERT_EQ(devices[0].calls.size(), 2u);

    // The two that fitted are the batch's first hits.
    const auto requests = drain(workio_queue());
    ASSERT_EQ(requests.size(), share_backlog_limit);
    EXPECT_EQ(m7_get_nonce(requests[share_backlog_limit - 2]->work->data), good[0]);
    EXPECT_EQ(m7_get_nonce(requests[share_backlog_limit - 1]->work->data), good[1]);
    for (auto* r : requests) free_workio_request(r);
}

TEST_F(MinerLoop, SameHeaderWithAHarderTargetIsTakenAndTheShareGoesOn)
{
    install_work(0x31);
    set_target(current_work.target, ~uint64_t(0));
    ASSERT_EQ(pass(0), miner_step::scanned);
    const uint32_t last = private_nonce_hi(0);

    // The pool raised the job's difficulty: the stratum thread rebuilt current_work with the
    // same bytes 0..115 and a harder target, and raised the restart flags.
    set_target(current_work.target, uint64_t(1) << 60);
    flags[0].flag = 1;
    const std::vector<uint64_t> old_only = host_nonces(current_work, false, last + 1, 1);
    devices[0].script = {{last + fake_batch, fake_batch, old_only}};
    ASSERT_EQ(pass(0), miner_step::scanned);
    ASSERT_EQ(devices[0].calls.size(), 2u);
    const scan_call& call = devices[0].calls[1];
    EXPECT_EQ(call.nonce_hi, last + 1) << "the same work goes on";
    EXPECT_EQ(call.restart_flag, 0u);
    EXPECT_EQ(call.target, std::vector<uint8_t>(current_work.target, current_work.target + 32));
    EXPECT_EQ(memcmp(miners[0].private_work.target, current_work.target, 32), 0);
    // A hit that meets only the old target is no share any more.
    EXPECT_TRUE(drain(workio_queue()).empty());
    EXPECT_EQ(shares_invalid, 1u);
}

TEST_F(MinerLoop, HttpWorkIsRenewedOnAge)
{
    struct case_ { bool long_polling; int scantime; time_t age; bool renewed; } cases[] = {
        {false, 5, 3, false},  // two seconds short, so that a turning second cannot make it due
        {false, 5, 5, true},
        {false, 30, 28, false},
        {true, 5, 30, false},   // long polling: 60 seconds, whatever scantime says
        {true, 300, 60, true},
    };
    uint8_t fill = 0x30;  // new work for every case
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "long polling " << c.long_polling << ", scantime " << c.scantime
                                        << ", age " << c.age);
        opt.scantime = c.scantime;
        long_poll_active = c.long_polling;
        install_work(++fill);
        ASSERT_EQ(pass(0), miner_step::scanned);  // takes the work
        current_work_time = time(nullptr) - c.age;
        ASSERT_TRUE(queue_push(records[0].queue, fetched_work(0x42)));  // the answer, ready
        const size_t before = devices[0].calls.size();
        ASSERT_EQ(pass(0), miner_step::scanned);
        const auto requests = drain(workio_queue());
        ASSERT_EQ(devices[0].calls.size(), before + 1);
        const scan_call& call = devices[0].calls.back();
        if (c.renewed) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0]->kind, fetch);
            EXPECT_EQ(requests[0]->requester, &records[0]);
            EXPECT_EQ(requests[0]->work, nullptr);
            EXPECT_EQ(current_work.data[0], 0x42);
            EXPECT_GE(current_work_time, time(nullptr) - 1);
            EXPECT_EQ(call.nonce_hi, 0u);  // new work: from the share's start
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(current_work.data[0], fill);
            EXPECT_EQ(call.nonce_hi, fake_batch);  // the same work goes on
            // The answer was not asked for; take it back.
            auto* unused = static_cast<work*>(queue_pop(records[0].queue, past()));
            free(unused);
        }
        for (auto* r : requests) free_workio_request(r);
    }
}

TEST_F(MinerLoop, HttpWorkIsRenewedWhenTheShareIsUsedUp)
{
    install_work(0x31);
    const nonce_share share = miner_nonce_share(1, n);
    devices[1].script = {{share.range_end, fake_batch}};
    ASSERT_EQ(pass(1), miner_step::scanned);
    EXPECT_TRUE(drain(workio_queue()).empty());

    ASSERT_TRUE(queue_push(records[1].queue, fetched_work(0x42)));
    ASSERT_EQ(pass(1), miner_step::scanned);
    const auto requests = drain(workio_queue());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->kind, fetch);
    free_workio_request(requests[0]);
    ASSERT_EQ(devices[1].calls.size(), 2u);
    EXPECT_EQ(devices[1].calls[1].nonce_hi, share.start);
    EXPECT_EQ(current_work.data[0], 0x42);
}

TEST_F(MinerLoop, AShareUsedUpOnWorkThatStaysTheSameIsNotScannedPastItsEnd)
{
    install_work(0x31);
    const nonce_share share = miner_nonce_share(0, n);
    devices[0].script = {{share.range_end, fake_batch}};
    ASSERT_EQ(pass(0), miner_step::scanned);
    // The server answers with the same work (getwork may, and two benchmark works of one
    // second are equal).
    work* same = fetched_work(0x31);
    ASSERT_TRUE(queue_push(records[0].queue, same));
    EXPECT_EQ(pass(0), miner_step::no_work);
    EXPECT_EQ(devices[0].calls.size(), 1u);
    EXPECT_EQ(private_nonce_hi(0), share.range_end);
    for (auto* r : drain(workio_queue())) free_workio_request(r);
}

TEST_F(MinerLoop, ScanBoundFollowsTheMeasuredRateAndTheTimeLeft)
{
    install_work(0x31);
    opt.scantime = 100;
    rates[0] = 1000;
    ASSERT_EQ(pass(0), miner_step::scanned);
    // 100 seconds left, or 99 when the second turned meanwhile.
    const uint64_t count = devices[0].calls[0].limit - devices[0].calls[0].nonce_hi;
    EXPECT_TRUE(count == 100000 || count == 99000) << count;

    long_poll_active = true;  // 60 seconds while long polling
    install_work(0x32);
    rates[0] = 1000;
    ASSERT_EQ(pass(0), miner_step::scanned);
    const uint64_t polled = devices[0].calls[1].limit - devices[0].calls[1].nonce_hi;
    EXPECT_TRUE(polled == 60000 || polled == 59000) << polled;

    // Work whose time is up when the scan starts: the fallback.
    long_poll_active = false;
    opt.scantime = 5;
    install_work(0x33, 3);  // not yet due, two seconds left
    rates[0] = 0.1;
    ASSERT_EQ(pass(0), miner_step::scanned);
    EXPECT_EQ(devices[0].calls[2].limit - devices[0].calls[2].nonce_hi, 262143u);
}

TEST_F(MinerLoop, RestartFlagIsClearedOnceTheWorkIsTaken)
{
    install_work(0x31);
    flags[0].flag = 1;
    flags[1].flag = 1;
    ASSERT_EQ(pass(0), miner_step::scanned);
    EXPECT_EQ(devices[0].calls[0].restart_flag, 0u);
    EXPECT_EQ(flags[1].flag.load(), 1u);  // only its own
}

TEST_F(MinerLoop, StratumMinersScanOnlyAFreshJob)
{
    stratum_active = true;
    struct case_ { time_t work_time; bool scans; } cases[] = {
        {0, false},  // no job yet
        {time(nullptr) - 125, false},
        {time(nullptr) - 100, true},
    };
    for (const auto& c : cases) {
        install_work(0x31);
        current_work_time = c.work_time;
        const size_t before = devices[0].calls.size();
        EXPECT_EQ(pass(0), c.scans ? miner_step::scanned : miner_step::no_work) << c.work_time;
        EXPECT_EQ(devices[0].calls.size(), before + (c.scans ? 1 : 0)) << c.work_time;
    }
    EXPECT_TRUE(drain(workio_queue()).empty());  // a Stratum miner never fetches
}

TEST_F(MinerLoop, StratumScanBoundIsSixtySecondsOfTheRate)
{
    stratum_active = true;
    install_work(0x31, 110);  // the job's age does not shorten the scan
    rates[1] = 2500;
    ASSERT_EQ(pass(1), miner_step::scanned);
    EXPECT_EQ(devices[1].calls[0].limit, uint64_t(miner_nonce_share(1, n).start) + 150000);
}

// The process's Stratum record with one subscribed job, put back as it was afterwards.
class MinerStratum : public MinerLoop {
protected:
    void SetUp() override
    {
        MinerLoop::SetUp();
        stratum_active = true;
        stratum.extranonce1 = static_cast<uint8_t*>(malloc(2));
        stratum.extranonce1[0] = 0xAA;
        stratum.extranonce1[1] = 0xBB;
        stratum.extranonce1_size = 2;
        stratum.extranonce2_size = 2;
        stratum.job.job_id = strdup("job-9");
        stratum.job.extranonce2 = static_cast<uint8_t*>(calloc(1, 2));
        stratum.job.extranonce2_size = 2;
        stratum.job.difficulty = 1;
        memset(stratum.job.hdr_a, 0x11, 32);
        std::lock_guard<std::mutex> hold(current_work_lock);
        publish_current_work_head();  // a head that is not the job's
        ASSERT_TRUE(stratum_gen_work(&stratum, &current_work));
        current_work_time = time(nullptr) - 10;
    }

    void TearDown() override
    {
        free(stratum.extranonce1);
        stratum.extranonce1 = nullptr;
        stratum.extranonce1_size = 0;
        stratum.extranonce2_size = 0;
        free(stratum.job.job_id);
        stratum.job.job_id = nullptr;
        free(stratum.job.extranonce2);
        stratum.job.extranonce2 = nullptr;
        stratum.job.extranonce2_size = 0;
        stratum.job.difficulty = 0;
        memset(stratum.job.hdr_a, 0, 32);
        MinerLoop::TearDown();
    }
};

TEST_F(MinerStratum, UsedUpShareMakesTheNextWorkOfTheJob)
{
    const nonce_share share = miner_nonce_share(0, n);
    const time_t job_time = current_work_time;
    devices[0].script = {{share.range_end, fake_batch}};
    ASSERT_EQ(pass(0), miner_step::scanned);
    EXPECT_EQ(miners[0].private_work.data[114], 0x00);  // extranonce2 00 00

    ASSERT_EQ(pass(0), miner_step::scanned);
    ASSERT_EQ(devices[0].calls.size(), 2u);
    EXPECT_EQ(devices[0].calls[1].nonce_hi, share.start);  // new work, from the start
    EXPECT_EQ(devices[0].calls[1].job_id, "job-9");
    EXPECT_EQ(miners[0].private_work.data[112], 0xAA);
    EXPECT_EQ(miners[0].private_work.data[114], 0x01);  // the next extranonce2, 01 00
    EXPECT_EQ(stratum.job.extranonce2[0], 0x02);
    EXPECT_EQ(current_work_time, job_time);  // regeneration is not a new job
    EXPECT_TRUE(drain(workio_queue()).empty());
    uint8_t head[current_work_head_bytes];
    current_work_head(head);  // published for the stale check
    EXPECT_EQ(memcmp(head, current_work.data, current_work_head_bytes), 0);

    // The other miner, whose share is not used up, takes the regenerated work as it is.
    ASSERT_EQ(pass(1), miner_step::scanned);
    EXPECT_EQ(miners[1].private_work.data[114], 0x01);
    EXPECT_EQ(stratum.job.extranonce2[0], 0x02);
}

TEST_F(MinerStratum, NoNewWorkWhenTheJobCannotBeRegenerated)
{
    const nonce_share share = miner_nonce_share(0, n);
    devices[0].script = {{share.range_end, fake_batch}};
    ASSERT_EQ(pass(0), miner_step::scanned);
    // Extranonces that do not fit the nonce field: stratum_gen_work refuses.
    stratum.extranonce2_size = 7;
    work before;
    memcpy(&before, &current_work, sizeof before);
    const time_t job_time = current_work_time;
    miner_step step = miner_step::scanned;
    const std::string log = capture_stderr([&] { step = pass(0); });
    EXPECT_EQ(step, miner_step::no_work) << log;
    EXPECT_EQ(devices[0].calls.size(), 1u);
    EXPECT_EQ(memcmp(current_work.data, before.data, 128), 0);
    EXPECT_EQ(current_work.job_id, before.job_id);
    EXPECT_EQ(current_work_time, job_time);
    EXPECT_EQ(private_nonce_hi(0), share.range_end);
}

TEST_F(MinerLoop, ASwitchToStratumDuringAFetchLeavesNoWorkToScan)
{
    // The workio thread's side of a reply that names a Stratum pool: the flag, then an empty
    // work for the requester.
    std::thread workio([this] {
        auto* r = static_cast<workio_request*>(queue_pop(workio_queue(), nullptr));
        stratum_active = true;
        queue_push(r->requester->queue, calloc(1, sizeof(work)));
        free_workio_request(r);
    });
    install_work(0x31, 10);
    const miner_step step = pass(0);
    workio.join();
    EXPECT_EQ(step, miner_step::reselect);
    EXPECT_EQ(current_work_time, 0);
    EXPECT_TRUE(devices[0].calls.empty());
    // Now a Stratum miner: it waits for the first job.
    EXPECT_EQ(pass(0), miner_step::no_work);
    EXPECT_TRUE(devices[0].calls.empty());
}

TEST_F(MinerLoop, BenchmarkWorkNeverReachesTheWorkioThread)
{
    opt.benchmark = true;
    const nonce_share share = miner_nonce_share(0, n);
    // Candidates reported anyway, and a share used up, which renews the benchmark work.
    devices[0].script = {{5, fake_batch, {5ull << 32}}, {share.range_end, fake_batch, {7ull << 32}}, {9, fake_batch, {9ull << 32}}};
    for (int i = 0; i < 3; i++) {
        const miner_step step = pass(0);
        EXPECT_TRUE(step == miner_step::scanned || step == miner_step::no_work) << i;
    }
    opt.scantime = 1;
    current_work_time = time(nullptr) - 1;  // renewal by age as well
    const miner_step step = pass(0);
    EXPECT_TRUE(step == miner_step::scanned || step == miner_step::no_work);
    EXPECT_GE(devices[0].calls.size(), 2u);
    EXPECT_TRUE(drain(workio_queue()).empty());
    // What was scanned is the benchmark work, and its head was published for the stale check.
    EXPECT_EQ(current_work.data[0], 0x55);
    EXPECT_EQ(current_work.data[75], 0x55);
    uint8_t head[current_work_head_bytes];
    current_work_head(head);
    EXPECT_EQ(memcmp(head, current_work.data, current_work_head_bytes), 0);
}

TEST_F(MinerLoop, FailedWorkRequestStopsOnlyItsOwnMiner)
{
    // Miner 1's answer is null (its fetch failed); miner 0's is work.
    ASSERT_TRUE(queue_push(records[1].queue, nullptr));
    miner_step step = miner_step::scanned;
    const std::string log = capture_stderr([&] { step = pass(1); });
    EXPECT_EQ(step, miner_step::stop);
    EXPECT_EQ(log_messages(log), std::vector<std::string>{"work retrieval failed, exiting mining thread 1"});
    EXPECT_TRUE(devices[1].calls.empty());
    int item = 0;
    EXPECT_FALSE(queue_push(records[1].queue, &item));  // its queue is frozen
    EXPECT_EQ(miners[1].private_work.job_id, nullptr);
    ASSERT_TRUE(current_work_lock.try_lock());  // and nothing is left locked
    current_work_lock.unlock();

    for (int i = 0; i < 3; i++) {
        current_work_time = 0;  // due every time
        ASSERT_TRUE(queue_push(records[0].queue, fetched_work(uint8_t(0x40 + i))));
        ASSERT_EQ(pass(0), miner_step::scanned) << i;
    }
    EXPECT_EQ(devices[0].calls.size(), 3u);
    EXPECT_EQ(current_work.data[0], 0x42);
    EXPECT_TRUE(queue_push(records[0].queue, nullptr));  // miner 0's queue still takes items
    const auto requests = drain(workio_queue());
    EXPECT_EQ(requests.size(), 4u);  // the four fetches
    for (auto* r : requests) free_workio_request(r);
}

TEST_F(MinerLoop, FailedSubmissionStopsTheMinerWithItsQueueFrozen)
{
    install_work(0x31);
    set_target(current_work.target, uint64_t(1) << 62);
    queue_freeze(workio_queue());  // the workio thread has ended
    devices[0].script = {{1234, fake_batch, host_nonces(current_work, true, 1000, 1)}};
    EXPECT_EQ(pass(0), miner_step::stop);
    int item = 0;
    EXPECT_FALSE(queue_push(records[0].queue, &item));
    EXPECT_EQ(miners[0].private_work.job_id, nullptr);
}

TEST_F(MinerLoop, MeterLinesAndTheTotalFromTheLastThread)
{
    opt.benchmark = true;
    struct case_ { bool quiet; } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        opt.quiet = c.quiet;
        rates[0] = rates[1] = 0;
        for (auto& d : devices) d.script.clear();
        devices[0].script = {{100, 524288}};
        devices[1].script = {{200, 1048576}, {300, 1048576}};
        const std::string log = capture_stderr([&] {
            pass(1);  // miner 0 has no rate yet: no total
            pass(0);  // not the last thread: no total
            pass(1);
        });
        const std::vector<std::string> lines = log_messages(log);
        char total[64];
        format_khash(total, sizeof total, rates[0] + rates[1]);
        std::vector<std::string> expected;
        if (!c.quiet) {
            const std::regex line(R"(thread (\d): (\d+) hashes, \d+(\.\d\d)? khash/s)");
            ASSERT_EQ(lines.size(), 4u) << log;
            const char* ids[] = {"1", "0", "1"};
            const char* hashes[] = {"1048576", "524288", "1048576"};
            for (int i = 0; i < 3; i++) {
                std::smatch m;
                ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
                EXPECT_EQ(m[1], ids[i]);
                EXPECT_EQ(m[2], hashes[i]);
            }
            char own[64];
            format_khash(own, sizeof own, rates[1]);
            EXPECT_EQ(lines[2], std::string("thread 1: 1048576 hashes, ") + own + " khash/s");
            EXPECT_EQ(lines[3], std::string("Total: ") + total + " khash/s");
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{std::string("Total: ") + total + " khash/s"});
        }
        EXPECT_GT(rates[0], 0);
        EXPECT_GT(rates[1], 0);
    }
}

TEST_F(MinerLoop, RateIsTheHashesOverTheScansMonotonicTime)
{
    test_clocks clocks;
    opt.benchmark = true;
    devices[0].scan_microseconds = 2000000;
    devices[0].script = {{100, 3000000}};
    devices[1].scan_microseconds = 2500000;
    devices[1].script = {{200, 1000000}, {300, 5}};
    std::string log = capture_stderr([&] {
        pass(0);
        pass(1);
    });
    EXPECT_EQ(log_messages(log), (std::vector<std::string>{"thread 0: 3000000 hashes, 1500 khash/s",
                                                           "thread 1: 1000000 hashes, 400.00 khash/s",
                                                           "Total: 1900 khash/s"}));
    EXPECT_DOUBLE_EQ(rates[0], 1.5e6);
    EXPECT_DOUBLE_EQ(rates[1], 4e5);

    // A scan that took no time on the clock keeps the rate measured before.
    devices[1].scan_microseconds = 0;
    log = capture_stderr([&] { pass(1); });
    EXPECT_EQ(log_messages(log),
              (std::vector<std::string>{"thread 1: 5 hashes, 400.00 khash/s", "Total: 1900 khash/s"}));
}

TEST_F(MinerLoop, NoTotalOutsideBenchmarkMode)
{
    install_work(0x31);
    rates[0] = 1000;
    const std::string log = capture_stderr([&] {
        pass(1);
        pass(1);
    });
    const auto lines = log_messages(log);
    ASSERT_EQ(lines.size(), 2u) << log;
    for (const auto& l : lines) EXPECT_EQ(l.rfind("thread 1: ", 0), 0u) << l;
}

// request_work and benchmark_work

TEST(BenchmarkWork, FixedPatternWithTheByteReversedTime)
{
    work w;
    memset(&w, 0xEE, sizeof w);
    char job[] = "kept";
    w.job_id = job;
    w.extranonce2_size = 3;
    w.extranonce2 = nullptr;
    benchmark_work(&w, time_t(0x1A2B3C4D));
    for (int i = 0; i < 128; i++) {
        uint8_t expected = i < 76 ? 0x55 : 0x00;
        if (i >= 68 && i < 72) expected = uint8_t(0x1A2B3C4D >> (8 * (3 - (i - 68))));  // 1A 2B 3C 4D
        if (i == 83) expected = 0x80;                                                 // word 20: 0x80000000
        if (i == 124) expected = 0x80;                                                // word 31: 0x280
        if (i == 125) expected = 0x02;
        EXPECT_EQ(w.data[i], expected) << "byte " << i;
    }
    for (int i = 0; i < 32; i++) EXPECT_EQ(w.target[i], 0) << "target byte " << i;
    EXPECT_EQ(w.job_id, job);  // the other fields are left alone
    EXPECT_EQ(w.extranonce2_size, 3u);

    // A time past 2^32 keeps its low 32 bits; two works of one second are equal.
    work a{}, b{};
    benchmark_work(&a, time_t(0x100000005LL));
    benchmark_work(&b, time_t(5));
    EXPECT_EQ(memcmp(a.data, b.data, 128), 0);
    EXPECT_EQ(a.data[71], 0x05);
}

TEST_F(MinerLoop, RequestWorkInBenchmarkModeAsksNoOne)
{
    opt.benchmark = true;
    work w{};
    const time_t before = time(nullptr);
    ASSERT_TRUE(request_work(&records[0], &w));
    const time_t after = time(nullptr);
    const uint32_t stamp = uint32_t(w.data[68]) << 24 | uint32_t(w.data[69]) << 16 | uint32_t(w.data[70]) << 8 | w.data[71];
    EXPECT_GE(stamp, uint32_t(before));
    EXPECT_LE(stamp, uint32_t(after));
    EXPECT_TRUE(drain(workio_queue()).empty());
    EXPECT_EQ(queue_pop(records[0].queue, past()), nullptr);
}

TEST_F(MinerLoop, RequestWorkMovesTheAnswerIntoTheDestination)
{
    work* answer = fetched_work(0x42);
    answer->job_id = strdup("answer");
    char* answer_job = answer->job_id;
    ASSERT_TRUE(queue_push(records[1].queue, answer));
    work w{};
    w.job_id = strdup("old");  // released, not lost
    ASSERT_TRUE(request_work(&records[1], &w));
    EXPECT_EQ(w.job_id, answer_job);  // moved, not copied
    EXPECT_EQ(w.data[0], 0x42);
    EXPECT_EQ(w.target[28], 0xFF);
    const auto requests = drain(workio_queue());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->kind, fetch);
    EXPECT_EQ(requests[0]->requester, &records[1]);
    EXPECT_EQ(requests[0]->work, nullptr);
    free_workio_request(requests[0]);
    release_work(&w);
}

TEST_F(MinerLoop, RequestWorkFailures)
{
    work w{};
    memset(w.data, 0x77, sizeof w.data);

    // The own queue yields null: a failed fetch.
    ASSERT_TRUE(queue_push(records[0].queue, nullptr));
    EXPECT_FALSE(request_work(&records[0], &w));
    for (auto* r : drain(workio_queue())) free_workio_request(r);

    // The workio thread has ended and frozen its queue: false at once, the request freed.
    message_queue* frozen = new_queue();
    message_queue* live = records[n].queue;
    records[n].queue = frozen;
    queue_freeze(frozen);
    EXPECT_FALSE(request_work(&records[0], &w));
    records[n].queue = live;

    if (TOLLARD_FAILING_MALLOC) {
        bool result;
        {
            failing_malloc none(0);
            result = request_work(&records[0], &w);
        }
        EXPECT_FALSE(result);
        EXPECT_TRUE(drain(workio_queue()).empty());
    }
    for (int i = 0; i < 128; i++) ASSERT_EQ(w.data[i], 0x77) << i;  // untouched
}

}  // namespace
