// The pools to mine for: the main pool (-o or url, and the options that go with it) first, then
// the configuration file's backups in their order. Data only: start-up fills the list, and
// which pool is mined on is decided by the stratum thread alone (net/pool_keeper.h), which
// sets it here with pool_list_switch; every other thread only reads it.
//
// A pool session is one stretch of mining on one pool; its serial changes at every switch.
// Every work carries the pool and the serial it came from (work.pool, work.pool_serial), so
// that a share goes only to the pool that issued its work, and only while that session lasts.
//
// Lock order: pool_switch_lock before current_work_lock, the stratum context's locks and any
// queue's mutex; the workio thread holds it from the stale check of a Stratum share to the end
// of its send, so that no switch can come in between.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How a connection to a pool is made: the proxy (libcurl's proxy type in proxy_kind) and the
// CA file for TLS; null for none.
struct pool_route {
    const char* proxy = nullptr;
    long proxy_kind = 0;
    const char* cert = nullptr;
};

// One pool. Strings are private heap copies. Until start-up completes the list, a null member
// is one the configuration file left out, which the main pool's value then fills.
struct pool_entry {
    char* url = nullptr;       // checked as -o checks it: credentials removed, "http://" added
    char* user = nullptr;
    char* pass = nullptr;
    char* userpass = nullptr;
    char* cert = nullptr;
    char* proxy = nullptr;
    long proxy_kind = 0;
    bool stratum = false;      // a Stratum URL; otherwise getwork over HTTP
};

// Frees an entry's strings and empties it.
void pool_entry_release(pool_entry* entry);

// At most this many pools, the main one included.
constexpr int pool_list_limit = 32;

// The text of a pool session as the threads that fetch or submit need it.
struct pool_upstream {
    int pool = 0;              // index in the list
    uint32_t serial = 0;       // the session's serial
    const char* url = nullptr;
    const char* user = nullptr;
    const char* pass = nullptr;
    const char* userpass = nullptr;
    pool_route route;
};

// Start-up. pool_list_add_backup takes the entry's strings over; false when the list is full.
bool pool_list_add_backup(const pool_entry& entry);
// Makes the main pool entry 0 from the options (url, user, pass, userpass, cert, proxy) and
// fills every backup's missing members from it: a backup that names no credentials of its own
// (user, pass, userpass or a URL's) takes the main pool's three; one that names some takes the
// main pool's user or pass for the one it lacks and, without a userpass, user:pass. False when
// memory runs out.
bool pool_list_complete();
// Empties the list (tests).
void pool_list_reset();

// The number of pools once the list is complete (benchmark mode never completes it): 1 for the
// main pool alone.
int pool_count();
// Entry index (0 <= index < pool_count()); fixed once the list is complete.
const pool_entry& pool_at(int index);

// The pool mined on now and the serial of its session.
int pool_current();
uint32_t pool_serial();
// The session now, as one consistent pair of pool and serial with that pool's texts. With a
// list that was never completed (a unit test), the options' texts.
pool_upstream pool_current_upstream();
// The texts of pool index (the options' with a list never completed), with serial 0.
pool_upstream pool_upstream_of(int index);

extern std::mutex pool_switch_lock;
// Makes index the current pool and starts its new session: returns the new serial. Caller is
// the stratum thread; takes pool_switch_lock.
uint32_t pool_list_switch(int index);

// Failed getwork fetches in a row in the session serial, noted by the workio thread; the
// stratum thread reads them to decide a switch. A fetch that brought work sets the count to 0
// and marks the session as one that has given work.
void pool_note_fetch(uint32_t serial, bool got_work);
int pool_failed_fetches();
bool pool_session_gave_work();

// Set once every pool has failed its rounds: fetches stop retrying and the program ends.
void pool_list_give_up();
bool pool_list_given_up();

// Counts of each pool's shares: accepted and rejected by the pool, stale (dropped because the
// pool's session or job was gone), and sent but not yet answered.
void pool_count_verdict(int pool, bool accepted);
void pool_count_stale(int pool);
void pool_count_sent(int pool);
int pool_unanswered(int pool);
// A new connection to pool: answers to what went out on an earlier one can no longer come.
void pool_forget_unanswered(int pool);

// What a monitoring page shows of one pool.
struct pool_status {
    std::string url;           // credentials masked
    const char* protocol;      // "stratum" or "getwork"
    uint32_t accepted;
    uint32_t rejected;
    uint32_t stale;
    bool active;               // the pool mined on now
};
// Every pool's status, in list order.
std::vector<pool_status> pool_list_snapshot();
