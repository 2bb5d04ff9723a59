/*
 * Frees the strings opt owns, then sets the options, the separate mode flags and the pool list
 * afresh.
 */
#include "tests/unit/support/option_state.h"

#include <cstdlib>
#include <cstring>

#include "api/api_settings.h"
#include "base/state.h"
#include "net/pool_list.h"

void reset_options()
{
    api_config = api_settings{};
    free(opt.url);
    free(opt.user);
    free(opt.pass);
    free(opt.userpass);
    free(opt.cert);
    free(opt.proxy);
    free(opt.coinbase_sig);
    opt = options{};
    // Heap copies, not literals, because the next call hands these pointers to free.
    opt.user = strdup("");
    opt.pass = strdup("");
    long_poll_enabled = true;
    long_poll_active = false;
    getwork_enabled = true;
    stratum_enabled = true;
    stratum_active = false;
    redirect_allowed = true;
    old_work_accepted = false;
    pool_list_reset();
}
