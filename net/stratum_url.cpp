/*
 * Both lookups search one table of prefixes, so a url has a transport other than none exactly when
 * its scheme length is not 0.
 */
#include "net/stratum_url.h"

#include <strings.h>

#include <cstring>

namespace {

struct scheme {
    const char* text;
    stratum_transport transport;
};

constexpr scheme schemes[] = {
    {"stratum+tcp://", stratum_transport::plain},
    {"stratum+ssl://", stratum_transport::tls},
    {"stratum+tls://", stratum_transport::tls},
};

const scheme* find_scheme(const char* url)
{
    if (!url) return nullptr;
    for (const scheme& s : schemes)
        if (strncasecmp(url, s.text, strlen(s.text)) == 0) return &s;
    return nullptr;
}

}  // namespace

stratum_transport stratum_url_transport(const char* url)
{
    const scheme* s = find_scheme(url);
    return s ? s->transport : stratum_transport::none;
}

unsigned stratum_scheme_length(const char* url)
{
    const scheme* s = find_scheme(url);
    return s ? unsigned(strlen(s->text)) : 0;
}
