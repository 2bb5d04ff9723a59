#include "base/work.h"

#include <cstdlib>
#include <cstring>

bool duplicate_work(work* destination, const work* source)
{
    *destination = *source;
    // The owned parts must never be shared: on a failed copy the destination holds null
    // rather than the source's pointer, so releasing either record stays safe.
    destination->job_id = nullptr;
    destination->extranonce2 = nullptr;
    if (source->job_id) {
        destination->job_id = strdup(source->job_id);
        if (!destination->job_id) return false;
    }
    if (source->extranonce2) {
        // malloc(0) may answer null; one spare byte keeps "present" distinct from "absent".
        const size_t size = source->extranonce2_size;
        destination->extranonce2 = static_cast<uint8_t*>(malloc(size ? size : 1));
        if (!destination->extranonce2) {
            release_work(destination);
            return false;
        }
        if (size) memcpy(destination->extranonce2, source->extranonce2, size);
    }
    return true;
}

void release_work(work* w)
{
    free(w->job_id);
    w->job_id = nullptr;
    free(w->extranonce2);
    w->extranonce2 = nullptr;
}

void free_workio_request(workio_request* request)
{
    if (!request) return;
    if (request->kind == submit && request->work) {
        release_work(request->work);
        free(request->work);
    }
    request->kind = 0;
    request->requester = nullptr;
    request->work = nullptr;
    free(request);
}
