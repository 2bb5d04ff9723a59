// Share verdicts: counting them and the result line, from either route (the getwork reply,
// judged by the workio thread; a Stratum reply line, judged by the stratum thread).
#pragma once

// Counts the share under meter_lock and logs "accepted: A/T (P%), R khash/s (yay!!!)" or
// "(booooo)", R the sum of every miner's rate. With debug on, a reason (which may be null)
// follows as "DEBUG: reject reason: ...", for an accepted share too.
void report_share_result(bool accepted, const char* reason);

// Judges one line from the Stratum connection that is not a call from the pool. A reply with a
// non-null "id" counts as a verdict: rejected when "error" is not null, whatever its shape and
// whether "result" is there, with the error's message as the reason ([code, message, data],
// {"code", "message"}, or a bare text); otherwise, when "result" is there, accepted when it is
// true. Other lines count nothing; undecodable ones are logged. A verdict also counts for pool
// (its index in the pool list) when pool is not negative.
void judge_stratum_reply(const char* line, int pool = -1);
