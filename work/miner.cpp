#include "work/miner.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

#include "base/state.h"
#include "gpu/scrapvane.h"
#include "base/queue.h"
#include "base/work.h"

nonce_share miner_nonce_share(int id, int threads)
{
    // Unsigned 32-bit arithmetic throughout: the last share's end lands 33 below 2^32.
    const uint32_t slice = 4294967295u / uint32_t(threads);
    return {slice * uint32_t(id), slice * uint32_t(id + 1) - 32};
}

namespace {

// Mining yields the processor to everything else on the machine; benchmark mode, which
// measures speed, keeps the normal priority.
void lower_to_idle_priority()
{
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

}  // namespace

void* miner_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    const int id = self->id;

    work private_work;
    memset(&private_work, 0, sizeof private_work);
    const nonce_share share = miner_nonce_share(id, opt.threads);
    (void)share;

    // Device id is the thread's index; a thread without a device ends the process here.
    gpu_context* context = gpu_thread_init(id);
    (void)context;

    if (!opt.benchmark) lower_to_idle_priority();

    // Until the scan loop exists the thread only takes what arrives on its queue: the answers
    // to its fetches, heap work records it owns.
    for (;;) {
        auto* answer = static_cast<work*>(queue_pop(self->queue, nullptr));
        if (!answer) continue;
        release_work(answer);
        free(answer);
    }
    return nullptr;
}
