#include "work/request_work.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/queue.h"

namespace {

void store_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void benchmark_work(work* destination, time_t now)
{
    uint8_t* data = destination->data;
    memset(data, 0x55, 76);
    memset(data + 76, 0, sizeof destination->data - 76);
    // The time word is stored byte-reversed: its most significant byte comes first.
    const uint32_t seconds = uint32_t(now);
    for (int i = 0; i < 4; i++) data[68 + i] = uint8_t(seconds >> (24 - 8 * i));
    store_le32(data + 4 * 20, 0x80000000u);
    store_le32(data + 4 * 31, 0x280u);
    memset(destination->target, 0, sizeof destination->target);
}

bool request_work(thread_record* requester, work* destination)
{
    if (opt.benchmark) {
        benchmark_work(destination, time(nullptr));
        return true;
    }

    auto* request = static_cast<workio_request*>(malloc(sizeof(workio_request)));
    if (!request) return false;
    *request = {fetch, requester, nullptr};
    if (!queue_push(thread_records[workio_index].queue, request)) {
        free_workio_request(request);
        return false;
    }

    auto* answer = static_cast<work*>(queue_pop(requester->queue, nullptr));
    if (!answer) return false;
    // The answer's parts move into destination; parts destination still owned (left by work
    // of another kind) would otherwise be lost.
    release_work(destination);
    *destination = *answer;
    free(answer);
    return true;
}
