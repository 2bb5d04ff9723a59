#include "net/longpoll.h"

#include <cstdlib>

#include "base/state.h"
#include "base/queue.h"

void* longpoll_thread(void* record)
{
    auto* self = static_cast<thread_record*>(record);
    // The long-poll loop comes with the HTTP client; until then the thread takes each path
    // handed to it (a heap string it owns) and keeps waiting.
    for (;;) free(queue_pop(self->queue, nullptr));
    return nullptr;
}
