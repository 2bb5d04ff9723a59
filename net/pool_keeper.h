// Backup pools: what the stratum thread does when the pool list holds more than one pool. It
// alone decides which pool is mined on, and it owns the Stratum connection:
//
// - A Stratum pool it serves itself: connect, subscribe, authorize, then the pool's lines. A
//   getwork pool is served by the workio thread (fetches, shares) and the longpoll thread; this
//   thread only watches the failed fetches the workio thread notes (pool_note_fetch) and takes
//   an X-Stratum URL from its queue, after which that pool is served over Stratum there.
// - An attempt fails when the connection, the subscription or the authorization fails, when a
//   connected pool sends no job within 120 seconds (the time a silent connection is given), or
//   (getwork) when a fetch or a share exchange fails. After each failed attempt it pauses -R
//   seconds; after failover-retries failed attempts in a row it moves to the next pool in list
//   order, logging "switching to pool N of M: URL".
// - While on another pool, a thread of its own tries the first pool every failover-return
//   seconds (connect, subscribe, authorize and a first job; getwork: one fetch), without
//   touching the mining; once that worked, this thread moves back ("pool 1 is back, switching
//   to it").
// - A switch starts a new pool session (pool_list_switch): shares of the old session are stale
//   from then on and never sent anywhere, every miner restarts at once, and answers to shares
//   already sent on the old connection are still read for up to 5 seconds.
// - With -r N (N >= 0) the program ends once every pool has used up its attempts N rounds in
//   a row (at least one round), counted since any pool last gave work.
#pragma once

#include "base/state.h"
#include "net/stratum_context.h"

// The stratum thread's entry in place of stratum_thread when the list has several pools; record
// is its thread_record (index stratum_index). It serves the process's Stratum record and runs
// for the life of the program; it returns only when every pool failed its rounds, after it has
// ended the workio thread (and so the program).
void* pool_keeper_thread(void* record);

// pool_keeper_thread's work on context.
void* keep_pools(thread_record* self, stratum_context* context);
