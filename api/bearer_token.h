// The check of a request's Authorization header against the API token.
#pragma once

#include <string>

// True when authorization (the header's value, or null when there is none) is exactly
// "Bearer " followed by token. The comparison takes the same time whatever the token's first
// differing byte, so that timing does not give the token away byte by byte. An empty token
// matches nothing.
bool bearer_token_matches(const char* authorization, const std::string& token);
