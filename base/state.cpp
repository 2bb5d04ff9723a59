#include "base/state.h"

#include <cstring>

options opt;

std::atomic<bool> long_poll_enabled{true};
std::atomic<bool> long_poll_active{false};
std::atomic<bool> getwork_enabled{true};
std::atomic<bool> stratum_enabled{true};
std::atomic<bool> stratum_active{false};
std::atomic<bool> redirect_allowed{true};
std::atomic<bool> old_work_accepted{false};

work current_work;
std::atomic<time_t> current_work_time{0};

restart_slot* restart_flags = nullptr;
double* hash_rates = nullptr;
uint32_t shares_accepted = 0;
uint32_t shares_rejected = 0;
uint32_t shares_invalid = 0;
uint64_t shares_unsent = 0;

thread_record* thread_records = nullptr;
int workio_index = 0;
int long_poll_index = -1;
int stratum_index = -1;

// The three locks of this file are made before main runs, in this order; the stratum
// context's socket_lock and work_lock follow with it.
std::mutex log_lock;
std::mutex meter_lock;
std::mutex current_work_lock;

namespace {
std::mutex head_lock;  // held alone and briefly
uint8_t head_copy[current_work_head_bytes];
}  // namespace

void publish_current_work_head()
{
    std::lock_guard<std::mutex> guard(head_lock);
    std::memcpy(head_copy, current_work.data, current_work_head_bytes);
}

void current_work_head(uint8_t out[current_work_head_bytes])
{
    std::lock_guard<std::mutex> guard(head_lock);
    std::memcpy(out, head_copy, current_work_head_bytes);
}

void restart_all_miners()
{
    for (int i = 0; i < opt.threads; i++) restart_flags[i].flag.store(1);
}
