#include "net/stratum_thread.h"

#include <cstdlib>

#include "base/state.h"
#include "base/queue.h"

void* stratum_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    // The connection loop comes with the Stratum client; until then the thread takes each URL
    // handed to it (a heap string it owns) and keeps waiting.
    for (;;) free(queue_pop(self->queue, nullptr));
    return nullptr;
}
