#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "base/queue.h"

namespace {

// Queues live for the whole process and have no destroy operation; keeping them reachable
// keeps leak checkers quiet.
message_queue* new_queue()
{
    static auto* kept = new std::vector<message_queue*>;  // never destroyed, like the queues
    kept->push_back(queue_new());
    return kept->back();
}

void* as_item(intptr_t v) { return reinterpret_cast<void*>(v); }

// An absolute deadline that has already passed, so that a pop on an empty queue returns at
// once whatever the wake-up rule.
const timespec* past()
{
    static timespec t = {1, 0};
    return &t;
}

}  // namespace

TEST(MessageQueue, FirstInFirstOutWithNullItems)
{
    message_queue* q = new_queue();
    ASSERT_NE(q, nullptr);
    int a = 1, b = 2;
    EXPECT_TRUE(queue_push(q, &a));
    EXPECT_TRUE(queue_push(q, nullptr));  // a null item is delivered like any other
    EXPECT_TRUE(queue_push(q, &b));
    EXPECT_EQ(queue_length(q), 3u);
    EXPECT_EQ(queue_pop(q, nullptr), &a);
    EXPECT_EQ(queue_pop(q, nullptr), nullptr);
    EXPECT_EQ(queue_length(q), 1u);
    EXPECT_EQ(queue_pop(q, nullptr), &b);
    EXPECT_EQ(queue_pop(q, past()), nullptr);  // empty: the deadline passes
    EXPECT_EQ(queue_length(q), 0u);
}

TEST(MessageQueue, ItemsQueuedBeforeFreezeAreStillDelivered)
{
    message_queue* q = new_queue();
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(queue_push(q, as_item(1)));
    ASSERT_TRUE(queue_push(q, as_item(2)));
    queue_freeze(q);
    int untouched = 7;
    EXPECT_FALSE(queue_push(q, &untouched));
    EXPECT_EQ(queue_length(q), 2u);  // a refused push is not counted
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(queue_pop(q, nullptr), as_item(1));
    EXPECT_EQ(queue_pop(q, nullptr), as_item(2));
    // Frozen and empty: null at once rather than a wait nobody will end.
    EXPECT_EQ(queue_pop(q, nullptr), nullptr);
}

TEST(MessageQueue, FreezeWakesABlockedConsumer)
{
    message_queue* q = new_queue();
    ASSERT_NE(q, nullptr);
    void* result = as_item(99);
    std::thread consumer([&] { result = queue_pop(q, nullptr); });
    // Give the consumer a moment to block; the outcome is the same if it has not yet.
    usleep(20000);
    queue_freeze(q);
    consumer.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(queue_push(q, as_item(3)));
    EXPECT_EQ(queue_pop(q, past()), nullptr);  // the refused item never entered
}

TEST(MessageQueue, ConsumerBlockedUntilAPush)
{
    message_queue* q = new_queue();
    ASSERT_NE(q, nullptr);
    void* result = nullptr;
    std::thread consumer([&] { result = queue_pop(q, nullptr); });
    usleep(20000);
    ASSERT_TRUE(queue_push(q, as_item(5)));
    consumer.join();
    EXPECT_EQ(result, as_item(5));
}

TEST(MessageQueue, ManyProducersOneConsumerLoseNothing)
{
    constexpr int producers = 4, per_producer = 5000;
    message_queue* q = new_queue();
    ASSERT_NE(q, nullptr);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++)
        threads.emplace_back([=] {
            for (int i = 1; i <= per_producer; i++) queue_push(q, as_item(intptr_t(p) << 20 | i));
        });
    // Each producer's items arrive in its own order, and every one arrives.
    std::vector<int> last(producers, 0);
    for (int n = 0; n < producers * per_producer; n++) {
        const auto v = reinterpret_cast<intptr_t>(queue_pop(q, nullptr));
        const int p = int(v >> 20), i = int(v & 0xfffff);
        ASSERT_TRUE(p >= 0 && p < producers) << v;
        ASSERT_EQ(i, last[p] + 1) << "producer " << p;
        last[p] = i;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(queue_pop(q, past()), nullptr);
}
