// The option state put back between runs, shared by the option tests and the fuzz targets.
#pragma once

// Puts every option and flag back to its start-up value (user and pass as empty strings, as
// start-up leaves them), the pool list empty.
void reset_options();
