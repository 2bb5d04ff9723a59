/*
 * Checks who owns the heap memory behind work and workio_request. duplicate_work must give the
 * copy its own job_id and extranonce2, release_work must null the pointers it gives up, and
 * free_workio_request must leave the attached work alone unless the request is a submit. The
 * assertions compare pointers and bytes, so a block that is never freed shows up only under a leak
 * checker.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/work.h"

namespace {

work sample_work()
{
    work w = {};
    // The cast keeps the low byte: data[37] is 259 - 256 = 3. data[1] is 7, which the last test
    // checks for.
    for (int i = 0; i < 128; i++) w.data[i] = uint8_t(i * 7);
    for (int i = 0; i < 32; i++) w.target[i] = uint8_t(255 - i);
    return w;
}

}  // namespace

TEST(DuplicateWork, DeepCopiesTheOwnedParts)
{
    work source = sample_work();
    source.job_id = strdup("job-17");
    source.extranonce2_size = 4;
    source.extranonce2 = static_cast<uint8_t*>(malloc(4));
    memcpy(source.extranonce2, "\x01\x02\x03\x04", 4);

    work copy;
    ASSERT_TRUE(duplicate_work(&copy, &source));
    EXPECT_EQ(memcmp(copy.data, source.data, sizeof copy.data), 0);
    EXPECT_EQ(memcmp(copy.target, source.target, sizeof copy.target), 0);
    ASSERT_NE(copy.job_id, nullptr);
    EXPECT_NE(copy.job_id, source.job_id);
    EXPECT_STREQ(copy.job_id, "job-17");
    EXPECT_EQ(copy.extranonce2_size, 4u);
    ASSERT_NE(copy.extranonce2, nullptr);
    EXPECT_NE(copy.extranonce2, source.extranonce2);
    EXPECT_EQ(memcmp(copy.extranonce2, "\x01\x02\x03\x04", 4), 0);

    // The copy outlives its source.
    release_work(&source);
    EXPECT_EQ(source.job_id, nullptr);
    EXPECT_EQ(source.extranonce2, nullptr);
    EXPECT_STREQ(copy.job_id, "job-17");
    release_work(&copy);
}

TEST(DuplicateWork, WorkWithoutOwnedPartsAllocatesNothing)
{
    const work source = sample_work();  // getwork or benchmark work
    work copy;
    // Fills both pointers with non-null garbage, so the null checks below pass only if
    // duplicate_work writes them itself.
    memset(&copy, 0xee, sizeof copy);
    ASSERT_TRUE(duplicate_work(&copy, &source));
    EXPECT_EQ(copy.job_id, nullptr);
    EXPECT_EQ(copy.extranonce2, nullptr);
    EXPECT_EQ(memcmp(copy.data, source.data, sizeof copy.data), 0);
    release_work(&copy);  // nothing to free, and safe to call
}

TEST(WorkioRequest, OnlyASubmitRequestOwnsItsWork)
{
    auto* submitted = static_cast<work*>(calloc(1, sizeof(work)));
    submitted->job_id = strdup("j");
    auto* submit_request = static_cast<workio_request*>(calloc(1, sizeof(workio_request)));
    submit_request->kind = submit;
    submit_request->work = submitted;
    free_workio_request(submit_request);  // frees the work and its parts (leak checkers see it)

    // A fetch request's work pointer, should one be set, is not the request's to free.
    work on_stack = sample_work();
    auto* fetch_request = static_cast<workio_request*>(calloc(1, sizeof(workio_request)));
    fetch_request->kind = fetch;
    fetch_request->work = &on_stack;
    free_workio_request(fetch_request);
    // Element 1 still holds 1 * 7, so the caller's work was not overwritten; being on the stack,
    // it could not be freed either.
    EXPECT_EQ(on_stack.data[1], 7);

    free_workio_request(nullptr);
}
