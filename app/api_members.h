// The configuration file's members for the monitoring API: "api-listen" and "api-token". They
// have no command-line letter; like every option's argument in the file, both are strings.
#pragma once

#include <jansson.h>

// Reads api-listen ("HOST:PORT") and api-token (printable ASCII without spaces) from object
// into api_config. A member that is not such a string gets the file's usual error for a bad
// option argument and status 1 through option_exit.
void load_api_members(json_t* object, const char* program_name);
