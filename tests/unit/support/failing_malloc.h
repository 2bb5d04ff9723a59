// Makes malloc fail on purpose, to test the paths that handle an allocation that cannot be
// had. Only in the plain build: the sanitizers bring allocators of their own.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLLARD_FAILING_MALLOC 0
#else
#define TOLLARD_FAILING_MALLOC 1
#endif

// While alive, the calling thread's next `after` mallocs succeed and every later one fails.
class failing_malloc {
public:
    explicit failing_malloc(int after = 0);
    ~failing_malloc();
    failing_malloc(const failing_malloc&) = delete;
    failing_malloc& operator=(const failing_malloc&) = delete;
};
