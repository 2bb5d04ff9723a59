#include "app/url_option.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "base/state.h"

[[noreturn]] static void out_of_memory()
{
    fputs("tollard: out of memory\n", stderr);
    exit(1);
}

void store_text(char** slot, const char* value, size_t length)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) out_of_memory();
    memcpy(copy, value, length);
    copy[length] = '\0';
    free(*slot);
    *slot = copy;
}

void store_text(char** slot, const char* value) { store_text(slot, value, strlen(value)); }

void mask_password(char* password)
{
    if (!password[0]) return;
    const size_t length = strlen(password);
    password[0] = 'x';
    memset(password + 1, 0, length - 1);
}

[[noreturn]] static void refuse_url(const char* format, const char* program_name, const char* text)
{
    fprintf(stderr, format, program_name, text);
    fputs(option_hint, stderr);
    exit(1);
}

// Takes "user:password@" or "user@" off the front of the host part and returns where the host
// part now begins. The last "@" counts, so that a password may hold an "@" of its own.
static char* split_credentials(char* text, char* host)
{
    char* at = strrchr(host, '@');
    if (!at) return host;
    const size_t credentials = size_t(at - host);
    char* colon = static_cast<char*>(memchr(host, ':', credentials));
    if (!colon) {
        store_text(&opt.user, host, credentials);
        return at + 1;
    }
    store_text(&opt.userpass, host, credentials);
    store_text(&opt.user, host, size_t(colon - host));
    store_text(&opt.pass, colon + 1, size_t(at - colon - 1));

    // The text keeps the user name and loses the password, which shows as one "x".
    const size_t old_length = strlen(text);
    char* p = colon + 1;
    if (p < at) *p++ = 'x';
    memmove(p, at, strlen(at) + 1);
    const size_t new_length = strlen(text);
    memset(text + new_length, 0, old_length - new_length);
    return p + 1;
}

// opt.url = the first prefix_length bytes of prefix, then host.
static void store_url(const char* prefix, size_t prefix_length, const char* host)
{
    const size_t rest = strlen(host);
    char* url = static_cast<char*>(malloc(prefix_length + rest + 1));
    if (!url) out_of_memory();
    memcpy(url, prefix, prefix_length);
    memcpy(url + prefix_length, host, rest + 1);
    free(opt.url);
    opt.url = url;
}

static bool known_scheme(const char* text)
{
    return strncasecmp(text, "http://", 7) == 0 || strncasecmp(text, "https://", 8) == 0 ||
           strncasecmp(text, "stratum+tcp://", 14) == 0;
}

void apply_url_option(char* text, const char* program_name)
{
    char* scheme_end = strstr(text, "://");
    char* host = split_credentials(text, scheme_end ? scheme_end + 3 : text);

    if (scheme_end) {
        if (!known_scheme(text)) refuse_url("%s: unknown protocol -- '%s'\n", program_name, text);
        // The scheme as written (any case), then the host part: credentials never reach url.
        store_url(text, size_t(scheme_end + 3 - text), host);
    } else {
        if (!host[0] || host[0] == '/') refuse_url("%s: invalid URL -- '%s'\n", program_name, text);
        store_url("http://", 7, host);
    }
    stratum_active = !opt.benchmark && strncasecmp(opt.url, "stratum", 7) == 0;
}

void apply_userpass_option(char* text, const char* program_name)
{
    char* colon = strchr(text, ':');
    if (!colon) refuse_url("%s: invalid username:password pair -- '%s'\n", program_name, text);
    store_text(&opt.userpass, text);
    store_text(&opt.user, text, size_t(colon - text));
    store_text(&opt.pass, colon + 1);
    mask_password(colon + 1);
}
