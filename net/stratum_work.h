// Work from the current Stratum job: the 122-byte M7 header from the job fields and the
// subscription's extranonces, a fresh extranonce2 for every call, the share target.
#pragma once

#include "net/stratum_context.h"
#include "base/work.h"
#include "gpu/m7_header.h"

// Builds w from context's job and advances the extranonce2 counter (little-endian, an all-0xFF
// value wraps to zero; one counter for every job of the pool session), so every call hands out
// a value no earlier call in the session did until the counter wraps. w receives its own copies of the job id and of the counter's
// value before the advance (its previous copies are freed), header bytes 0-121 and the target
// for the job difficulty / 65536; header bytes 122-127 and the rest of w are not touched. With
// opt.debug the header and the target are logged as "DEBUG: stratum_gen_work ..." lines.
//
// The extranonces go from header byte 112 on and must fit the 8-byte nonce field: larger sizes
// (the pool picks them) are refused with an error, because such a header cannot carry what the
// pool hashes. When a new subscription has changed the extranonce2 size since the job arrived,
// the job's counter restarts at zero in the new size; whoever stores a job keeps
// job.extranonce2 and job.extranonce2_size in step.
//
// Returns false, with w and the job unchanged, when there is no job, the extranonces do not
// fit, or an allocation fails; the caller then has no new work and must not stamp w as new. The caller holds current_work_lock (when w is current_work);
// the function takes context->work_lock.
bool stratum_gen_work(stratum_context* context, work* w);

// The header every work of job shares: bytes 0-121 from the job's fields, the 8-byte nonce field
// (where the extranonces and the search counter go) zero.
void stratum_job_layout(const stratum_job* job, uint8_t layout[m7_header_size]);

// True when target a is harder than target b: a smaller 256-bit little-endian number (eight
// 32-bit words, word 7 on top).
bool target_is_harder(const uint8_t a[32], const uint8_t b[32]);
