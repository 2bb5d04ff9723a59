// Work from the current Stratum job: the 122-byte M7 header from the job fields and the
// subscription's extranonces, a fresh extranonce2 for every call, the share target.
#pragma once

#include "net/stratum_context.h"
#include "work/work.h"

// Builds w from context's job and advances the job's extranonce2 counter (little-endian, an
// all-0xFF value wraps to zero), so every call hands out a value no earlier call for the job
// did until the counter wraps. w receives its own copies of the job id and of the counter's
// value before the advance (its previous copies are freed), header bytes 0-121 and the target
// for the job difficulty / 65536; header bytes 122-127 and nothing else are touched. With
// opt.debug the header and the target are logged as "DEBUG: stratum_gen_work ..." lines.
//
// The extranonces go from header byte 112 up to byte 119 at most: sizes that overrun the
// 8-byte nonce keep extranonce1's first bytes, then as much of extranonce2 as fits, and log an
// error; w's extranonce2 copy stays whole. When a new subscription has changed the extranonce2
// size since the job arrived, the job's counter restarts at zero in the new size.
//
// Returns false, with w and the job unchanged, when there is no job or an allocation fails;
// the caller then has no new work. The caller holds current_work_lock (when w is current_work);
// the function takes context->work_lock.
bool stratum_gen_work(stratum_context* context, work* w);
