// Work requests: how a miner renews current_work. Outside benchmark mode it asks the workio
// thread for work and waits for the answer on its own queue; in benchmark mode it writes the
// fixed fake work, and no other thread is involved.
#pragma once

#include <ctime>

#include "base/state.h"
#include "base/work.h"

// The fake work of benchmark mode, written into data and target only (the other fields of
// destination are left as they are): data bytes 0..75 are 0x55, except word 17 (bytes 68..71),
// which holds now truncated to 32 bits with the most significant byte first; bytes 76..127 are
// zero except word 20 = 0x80000000 and word 31 = 0x280 (little-endian words); the target is
// zero, so no hash meets it and a benchmark scan never reports a candidate.
void benchmark_work(work* destination, time_t now);

// Renews destination (current_work, with current_work_lock held) for the miner whose record
// is requester. Benchmark mode: benchmark_work with the time of the call. Otherwise a fetch
// request goes onto the workio thread's queue and the call waits, without limit, for the
// answer on requester's own queue; the answer moves into destination whole (ownership of its
// parts included) after destination's previous parts are released. The answer may be a
// zero-filled work when the server has just switched the miner to Stratum.
//
// Returns false, with destination unchanged, when the request cannot be allocated, the workio
// queue is frozen (its thread has ended) or the own queue yields null.
bool request_work(thread_record* requester, work* destination);
