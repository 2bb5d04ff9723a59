// Share submission: one solved work to the upstream, as a getwork call over HTTP or as a
// "mining.submit" line on the Stratum connection.
#pragma once

#include <curl/curl.h>

#include "base/work.h"

// Submits w (the candidate's nonce_hi in its header) the way its work came: work with a job id
// as a "mining.submit" line on the Stratum connection, getwork work (no job id) to the node
// that issued it, also after that node has sent the miner to Stratum. Returns true when it was
// sent and judged, or dropped; false when the exchange failed, which the workio thread retries,
// except for a getwork share after the switch to Stratum, which is then dropped and counted
// stale ("the getwork node that issued the share has not answered since the switch to Stratum:
// share dropped as stale").
// Dropped (logged with debug on): over getwork, work whose bytes 0..95 differ from the current
// work's unless the last long poll allowed old work; over Stratum (w has a job id), a share
// whose job the pool has voided or whose extranonce1 is not the connection's ("DEBUG: stale
// work detected, discarding"), and one below the difficulty the pool last attached to its job
// ("DEBUG: share below the job's difficulty %g, discarding"). Over getwork the verdict is
// reported at once; over Stratum it comes later with the pool's reply line. handle is the
// workio thread's HTTP handle. Takes the Stratum work_lock, never current_work_lock.
bool submit_upstream_work(CURL* handle, const work* w);

// The "mining.submit" line for w as user: the user and the job id escaped for JSON, the
// extranonce2, hdr_d and nonce_hi as hex (the two numbers most significant byte first).
// malloc'ed, null when memory runs out.
char* stratum_submit_line(const char* user, const work* w);

// The getwork submission of w's 122 header bytes; malloc'ed, null when memory runs out.
char* getwork_submit_request(const work* w);
