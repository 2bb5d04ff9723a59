/*
 * Points the process-wide network state at arrays inside the test fixture, and detaches it again
 * after the test. SetUp() first resets everything, then builds the four records and publishes them
 * through the globals; pop() and set_text() serve the tests in between.
 */
#include "tests/unit/net/network_state.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/queue.h"
#include "tests/unit/app/option_fixture.h"

namespace {

// Queues cannot be destroyed; the ones made for tests stay reachable from here until the
// process ends (the list is never destroyed, so that the leak check still finds them).
std::vector<message_queue*>& made_queues()
{
    static auto* queues = new std::vector<message_queue*>;
    return *queues;
}

void reset_shared_state()
{
    reset_options();
    thread_records = nullptr;
    workio_index = 0;
    long_poll_index = -1;
    stratum_index = -1;
    restart_flags = nullptr;
    hash_rates = nullptr;
    shares_accepted = shares_rejected = 0;
    std::memset(&current_work, 0, sizeof current_work);
    current_work_time = 0;
    // Runs after current_work is cleared, so that it works from the zeroed work.
    publish_current_work_head();
}

}  // namespace

void network_state_test::SetUp()
{
    reset_shared_state();
    opt.threads = 1;
    for (int i = 0; i < 4; i++) {
        records[i].id = i;
        records[i].queue = queue_new();
        made_queues().push_back(records[i].queue);
    }
    thread_records = records;
    workio_index = 1;
    long_poll_index = 2;
    stratum_index = 3;
    restart_flags = slots;
    hash_rates = rates;
}

void network_state_test::TearDown()
{
    // The globals point into this fixture object, which is destroyed after the test, so they must
    // be cleared here.
    reset_shared_state();
}

void* network_state_test::pop(int index, int limit_ms)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += limit_ms / 1000;
    deadline.tv_nsec += long(limit_ms % 1000) * 1000000;
    // Keeps tv_nsec below one second: 1500 ms added at 700000000 ns gives 1200000000, which
    // becomes one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000) deadline.tv_sec++, deadline.tv_nsec -= 1000000000;
    return queue_pop(queue(index), &deadline);
}

void network_state_test::set_text(char** field, const std::string& value)
{
    // The field must hold null or a malloc'ed string, since it is freed here.
    std::free(*field);
    *field = strdup(value.c_str());
}
