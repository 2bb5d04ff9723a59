#include "api/bearer_token.h"

#include <strings.h>

#include <cstring>

bool bearer_token_matches(const char* authorization, const std::string& token)
{
    static const char scheme[] = "Bearer ";
    if (!authorization || token.empty()) return false;
    if (strncasecmp(authorization, scheme, sizeof scheme - 1) != 0) return false;  // the scheme ignores case
    const char* given = authorization + sizeof scheme - 1;
    const size_t given_size = strlen(given);
    // Every byte of the token is compared, whatever the given length; a length that differs
    // only adds to the difference.
    unsigned char difference = given_size == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); i++) {
        const unsigned char g = i < given_size ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}
