// Calls a Stratum pool makes on its own: new jobs, difficulty changes, reconnection requests,
// version queries and messages. Stratum thread only; the job and pending_difficulty change
// under work_lock, because miner threads build work from them.
#pragma once

#include <jansson.h>

#include "net/stratum_context.h"

// Handles line when it is a server call: true when a handler accepted it; false for replies,
// methods not handled here, calls whose parameters a handler refused, and lines that do not
// decode ("JSON decode failed(%d): %s"). Method names are compared ignoring case.
bool stratum_dispatch_call(stratum_context* context, const char* line);

// mining.notify in its eight-element M7 form: [job id, hdr_a (64 hex), hdr_b (64 hex), hdr_c (64
// hex), a non-zero integer (hdr_e), hdr_f (4 hex), hdr_d (16 hex), clean]. A new job id, or a
// job whose counter no longer has the subscription's extranonce2 size, restarts the extranonce2
// counter at zero; the job takes pending_difficulty and becomes the newest live job of the
// connection with the layout of its work (a clean one voids every other, see
// stratum_job_table). The notify marks on the job what stratum_refresh_work must do: rebuild
// current_work for a new id, new content or another difficulty; restart every miner for a clean
// job, new content under the same id, another difficulty of the same job, or a job pushed out of
// the table before its time. Refused, job unchanged, with "Stratum (M7) notify: invalid
// parameters".
bool on_notify(stratum_context* context, json_t* params);

// mining.set_difficulty [d]: d becomes pending_difficulty, which the next notify takes. A d
// that is not a number above zero is refused and the difficulty in force stays (with debug on,
// "DEBUG: Stratum difficulty ... ignored" says so). A d below 2^-12, at which nearly every hash
// is a share, is taken with a warning: it is more likely a fault at the pool than meant.
bool on_set_difficulty(stratum_context* context, json_t* params);

// client.reconnect [host, port]: with redirects allowed the connection is dropped and url
// becomes stratum+tcp://host:port (on a TLS connection the TLS scheme of the url in use, as
// written: TLS is never given up), so the stratum thread reconnects there; otherwise the
// request is only logged. A missing host, a host that is not a plain host name or address, or
// a port outside 1-65535 is refused.
bool on_reconnect(stratum_context* context, json_t* params);

// client.get_version: answers {"id", "error": null, "result": "veltrum/2.4-vdl"}; a missing or
// null id gets no answer and returns false.
bool on_get_version(stratum_context* context, json_t* id);

// client.show_message [text]: logs "MESSAGE FROM SERVER: text" and answers {"id", "error":
// null, "result": true}; a missing or null id gets no answer (true).
bool on_show_message(stratum_context* context, json_t* id, json_t* params);
