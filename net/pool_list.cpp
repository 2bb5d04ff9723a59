#include "net/pool_list.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/state.h"
#include "net/stratum_url.h"

std::mutex pool_switch_lock;

namespace {

struct pool_counts {
    std::atomic<uint32_t> accepted{0};
    std::atomic<uint32_t> rejected{0};
    std::atomic<uint32_t> stale{0};
    std::atomic<int> unanswered{0};
};

pool_entry entries[pool_list_limit];
pool_counts counts[pool_list_limit];
int backups = 0;        // entries 1..backups hold the configuration file's pools
bool complete = false;  // entry 0 made, the backups filled

std::atomic<int> current{0};
std::atomic<uint32_t> serial{0};
std::atomic<int> failed_fetches{0};
std::atomic<bool> gave_work{false};
std::atomic<bool> given_up{false};

// Leaves *slot as it is when it is set, else makes it a copy of fallback (null stays null);
// false when memory runs out.
bool fill(char** slot, const char* fallback)
{
    if (*slot || !fallback) return true;
    *slot = strdup(fallback);
    return *slot != nullptr;
}

bool fill_userpass(pool_entry* e)
{
    if (e->userpass) return true;
    const size_t size = strlen(e->user) + strlen(e->pass) + 2;
    e->userpass = static_cast<char*>(malloc(size));
    if (!e->userpass) return false;
    snprintf(e->userpass, size, "%s:%s", e->user, e->pass);
    return true;
}

bool complete_backup(pool_entry* e, const pool_entry& main)
{
    const bool own_credentials = e->user || e->pass || e->userpass;
    if (!own_credentials && !fill(&e->userpass, main.userpass)) return false;
    if (!fill(&e->user, main.user) || !fill(&e->pass, main.pass)) return false;
    if (own_credentials && !fill_userpass(e)) return false;
    if (!e->proxy) e->proxy_kind = main.proxy_kind;
    if (!fill(&e->proxy, main.proxy) || !fill(&e->cert, main.cert)) return false;
    e->stratum = stratum_url_transport(e->url) != stratum_transport::none;
    return true;
}

pool_upstream upstream_of(int index, uint32_t session)
{
    pool_upstream u;
    u.pool = index;
    u.serial = session;
    if (!complete) {
        u.url = opt.url;
        u.user = opt.user;
        u.pass = opt.pass;
        u.userpass = opt.userpass;
        u.route = {opt.proxy, opt.proxy_kind, opt.cert};
        return u;
    }
    const pool_entry& e = entries[index];
    u.url = e.url;
    u.user = e.user;
    u.pass = e.pass;
    u.userpass = e.userpass;
    u.route = {e.proxy, e.proxy_kind, e.cert};
    return u;
}

bool valid_index(int pool) { return pool >= 0 && pool < pool_list_limit; }

}  // namespace

void pool_entry_release(pool_entry* e)
{
    free(e->url);
    free(e->user);
    free(e->pass);
    free(e->userpass);
    free(e->cert);
    free(e->proxy);
    *e = pool_entry{};
}

bool pool_list_add_backup(const pool_entry& entry)
{
    if (backups + 1 >= pool_list_limit) return false;
    entries[++backups] = entry;
    return true;
}

bool pool_list_complete()
{
    pool_entry& main = entries[0];
    pool_entry_release(&main);
    main.proxy_kind = opt.proxy_kind;
    if (!fill(&main.url, opt.url) || !fill(&main.user, opt.user) || !fill(&main.pass, opt.pass) ||
        !fill(&main.userpass, opt.userpass) || !fill(&main.proxy, opt.proxy) || !fill(&main.cert, opt.cert))
        return false;
    main.stratum = stratum_url_transport(main.url) != stratum_transport::none;
    for (int i = 1; i <= backups; i++)
        if (!complete_backup(&entries[i], main)) return false;
    complete = true;
    return true;
}

void pool_list_reset()
{
    for (int i = 0; i <= backups; i++) pool_entry_release(&entries[i]);
    for (pool_counts& c : counts) {
        c.accepted = 0;
        c.rejected = 0;
        c.stale = 0;
        c.unanswered = 0;
    }
    backups = 0;
    complete = false;
    current = 0;
    serial = 0;
    failed_fetches = 0;
    gave_work = false;
    given_up = false;
}

int pool_count() { return complete ? backups + 1 : 1; }

const pool_entry& pool_at(int index) { return entries[index]; }

int pool_current() { return current; }

uint32_t pool_serial() { return serial; }

pool_upstream pool_current_upstream()
{
    std::lock_guard<std::mutex> hold(pool_switch_lock);
    return upstream_of(current, serial);
}

pool_upstream pool_upstream_of(int index) { return upstream_of(index, 0); }

uint32_t pool_list_switch(int index)
{
    std::lock_guard<std::mutex> hold(pool_switch_lock);
    current = index;
    failed_fetches = 0;
    gave_work = false;
    return ++serial;
}

void pool_note_fetch(uint32_t session, bool got_work)
{
    std::lock_guard<std::mutex> hold(pool_switch_lock);
    if (session != serial) return;
    if (got_work) {
        failed_fetches = 0;
        gave_work = true;
    } else {
        failed_fetches++;
    }
}

int pool_failed_fetches() { return failed_fetches; }

bool pool_session_gave_work() { return gave_work; }

void pool_list_give_up() { given_up = true; }

bool pool_list_given_up() { return given_up; }

void pool_count_verdict(int pool, bool accepted)
{
    if (!valid_index(pool)) return;
    (accepted ? counts[pool].accepted : counts[pool].rejected)++;
    // An answer that came without a share sent (a pool that answers twice) leaves no debt.
    int left = counts[pool].unanswered;
    while (left > 0 && !counts[pool].unanswered.compare_exchange_weak(left, left - 1)) {
    }
}

void pool_count_stale(int pool)
{
    if (valid_index(pool)) counts[pool].stale++;
}

void pool_count_sent(int pool)
{
    if (valid_index(pool)) counts[pool].unanswered++;
}

int pool_unanswered(int pool) { return valid_index(pool) ? int(counts[pool].unanswered) : 0; }

void pool_forget_unanswered(int pool)
{
    if (valid_index(pool)) counts[pool].unanswered = 0;
}

std::vector<pool_status> pool_list_snapshot()
{
    std::vector<pool_status> list;
    const int active = pool_current();
    for (int i = 0; i < pool_count(); i++) {
        const char* url = complete ? entries[i].url : opt.url;
        const bool stratum = stratum_url_transport(url) != stratum_transport::none;
        list.push_back({url ? url : "", stratum ? "stratum" : "getwork", counts[i].accepted, counts[i].rejected,
                        counts[i].stale, i == active});
    }
    return list;
}
