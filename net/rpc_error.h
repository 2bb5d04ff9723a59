// The reason text of a JSON-RPC "error" member, in whichever shape a server sends it.
#pragma once

#include <jansson.h>

// A malloc'ed reason for error, which the caller frees: the string itself, the "message" member
// of an object ({"code": 21, "message": "..."}, JSON-RPC 2.0 and many pool proxies), element 1
// of an array ([code, message, data], the old Stratum form). Null when the error carries no
// message as a string (a missing or null error among them) or memory runs out.
char* rpc_error_message(const json_t* error);
