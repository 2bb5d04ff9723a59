// The thread message queue: first in, first out, of opaque pointers, with a freeze switch.
// Every thread owns one and is its only consumer.
#pragma once

#include <cstddef>
#include <ctime>

struct message_queue;

// A new empty, unfrozen queue, or null when it cannot be allocated.
message_queue* queue_new();

// Appends item; false when the queue is frozen or the entry cannot be allocated, and the
// caller then keeps the item.
bool queue_push(message_queue* queue, void* item);

// The oldest item, or null: for a null item, and for a wake-up that finds the queue empty
// (freeze, or the deadline). deadline is an absolute time or null for no limit.
void* queue_pop(message_queue* queue, const struct timespec* deadline);

// How many items wait in the queue now (a reading: pushes and pops may change it at once).
size_t queue_length(message_queue* queue);

// From now on every push fails; a consumer blocked on an empty queue wakes and gets null.
void queue_freeze(message_queue* queue);
