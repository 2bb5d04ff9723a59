#include "tests/unit/support/failing_malloc.h"

#include <cstddef>

namespace {
thread_local bool armed = false;
thread_local int successes_left = 0;
}  // namespace

failing_malloc::failing_malloc(int after)
{
    successes_left = after;
    armed = true;
}

failing_malloc::~failing_malloc() { armed = false; }

#if TOLLARD_FAILING_MALLOC
extern "C" void* __libc_malloc(size_t size);

// The test program's malloc: glibc's, unless a failing_malloc is armed on this thread. strdup
// and the other library allocators reach it too.
extern "C" void* malloc(size_t size)
{
    if (armed && successes_left-- <= 0) return nullptr;
    return __libc_malloc(size);
}
#endif
