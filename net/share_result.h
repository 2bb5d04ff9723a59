// Share verdicts: counting them and the result line, from either route (the getwork reply,
// judged by the workio thread; a Stratum reply line, judged by the stratum thread).
#pragma once

// Counts the share under meter_lock and logs "accepted: A/T (P%), R khash/s (yay!!!)" or
// "(booooo)", R the sum of every miner's rate. With debug on, a reason (which may be null)
// follows as "DEBUG: reject reason: ...", for an accepted share too.
void report_share_result(bool accepted, const char* reason);

// Judges one line from the Stratum connection that is not a call from the pool: a reply with
// a non-null "id" and a "result" counts as a verdict (accepted when "result" is true), with
// "error" element 1 as the reason. Other lines count nothing; undecodable ones are logged.
void judge_stratum_reply(const char* line);
