#include "net/stratum_context.h"

// constinit: the record and its locks are ready before any other static initialiser could
// reach them.
constinit stratum_context stratum;
