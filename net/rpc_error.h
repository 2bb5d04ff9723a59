// The reason text of a JSON-RPC "error" member, in whichever shape a server sends it.
#pragma once

#include <jansson.h>

// A malloc'ed reason for error, which the caller frees: the string itself, the "message" member
// of an object ({"code": 21, "message": "..."}, JSON-RPC 2.0 and many pool proxies), element 1
// of an array ([code, message, data], the old Stratum form), or else the whole value written as
// compact JSON (an error without a message still says something). Null for a missing or null
// error, or when memory runs out.
char* rpc_error_message(const json_t* error);
