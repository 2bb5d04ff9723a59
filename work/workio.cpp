#include "work/workio.h"

#include "base/state.h"
#include "base/queue.h"
#include "base/work.h"

void* workio_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    // The fetch and submit handlers come with the HTTP client; until then a request is taken
    // and released, so that a miner's request never leaks or blocks the queue.
    while (auto* request = static_cast<workio_request*>(queue_pop(self->queue, nullptr)))
        free_workio_request(request);
    queue_freeze(self->queue);
    return nullptr;
}
