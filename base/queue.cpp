#include "base/queue.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

struct queue_entry {
    queue_entry* previous;
    queue_entry* next;
    void* item;
};

}  // namespace

struct message_queue {
    queue_entry* head;
    queue_entry* tail;
    size_t length;  // entries in the list
    uint32_t frozen;
    pthread_mutex_t mutex;
    pthread_cond_t ready;
};

message_queue* queue_new()
{
    auto* queue = static_cast<message_queue*>(calloc(1, sizeof(message_queue)));
    if (!queue) return nullptr;
    if (pthread_mutex_init(&queue->mutex, nullptr) != 0) {
        free(queue);
        return nullptr;
    }
    if (pthread_cond_init(&queue->ready, nullptr) != 0) {
        pthread_mutex_destroy(&queue->mutex);
        free(queue);
        return nullptr;
    }
    return queue;
}

bool queue_push(message_queue* queue, void* item)
{
    auto* entry = static_cast<queue_entry*>(calloc(1, sizeof(queue_entry)));
    if (!entry) return false;
    entry->item = item;

    pthread_mutex_lock(&queue->mutex);
    bool appended = false;
    if (queue->frozen) {
        free(entry);
    } else {
        entry->previous = queue->tail;
        if (queue->tail)
            queue->tail->next = entry;
        else
            queue->head = entry;
        queue->tail = entry;
        queue->length++;
        appended = true;
    }
    // Each queue has a single consumer, so one signal per push is enough to wake it; a
    // refused push signals too, which lets a consumer blocked on a frozen queue return.
    pthread_cond_signal(&queue->ready);
    pthread_mutex_unlock(&queue->mutex);
    return appended;
}

void* queue_pop(message_queue* queue, const struct timespec* deadline)
{
    pthread_mutex_lock(&queue->mutex);
    // A wake-up is only an answer when something happened: an item arrived, the queue was
    // frozen, the deadline passed or the wait failed. A spurious wake-up from the condition
    // variable is none of these and must not look like "no work" (for the workio thread a
    // null answer ends the program), so it waits again.
    while (!queue->head && !queue->frozen) {
        const int status = deadline ? pthread_cond_timedwait(&queue->ready, &queue->mutex, deadline)
                                    : pthread_cond_wait(&queue->ready, &queue->mutex);
        if (status != 0) break;
    }
    queue_entry* entry = queue->head;
    if (!entry) {
        pthread_mutex_unlock(&queue->mutex);
        return nullptr;
    }
    queue->head = entry->next;
    queue->length--;
    if (queue->head)
        queue->head->previous = nullptr;
    else
        queue->tail = nullptr;
    pthread_mutex_unlock(&queue->mutex);

    void* item = entry->item;
    free(entry);
    return item;
}

size_t queue_length(message_queue* queue)
{
    pthread_mutex_lock(&queue->mutex);
    const size_t length = queue->length;
    pthread_mutex_unlock(&queue->mutex);
    return length;
}

void queue_freeze(message_queue* queue)
{
    pthread_mutex_lock(&queue->mutex);
    queue->frozen = 1;
    pthread_cond_signal(&queue->ready);
    pthread_mutex_unlock(&queue->mutex);
}
