#include "app/url_option.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/option_exit.h"
#include "base/state.h"
#include "net/stratum_url.h"

void store_text(char** slot, const char* value, size_t length, const char* program_name)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) {
        out_of_memory(program_name);
        return;
    }
    memcpy(copy, value, length);
    copy[length] = '\0';
    free(*slot);
    *slot = copy;
}

void store_text(char** slot, const char* value, const char* program_name)
{
    store_text(slot, value, strlen(value), program_name);
}

void mask_password(char* password)
{
    if (!password[0]) return;
    const size_t length = strlen(password);
    password[0] = 'x';
    memset(password + 1, 0, length - 1);
}

namespace {

// Where a URL's parts are stored: the options for -o and url, a pool entry for the
// configuration file's pools.
struct url_target {
    char** url;
    char** user;
    char** pass;
    char** userpass;
};

// The credentials of one authority: [start, at) is "user" or "user:password", colon the first
// ":" in it (null when there is none); at is null when the authority holds no credentials.
struct url_credentials {
    char* start;
    char* colon;
    char* at;
};

// The authority begins at authority and ends at the first "/", "?" or "#": an "@" in a path,
// query or fragment belongs to them and must not re-target the URL. The last "@" of the
// authority ends the credentials, so that a password may hold an "@" of its own.
url_credentials find_credentials(char* authority)
{
    const size_t length = strcspn(authority, "/?#");
    char* at = nullptr;
    for (char* p = authority; p < authority + length; p++)
        if (*p == '@') at = p;
    char* colon = at ? static_cast<char*>(memchr(authority, ':', size_t(at - authority))) : nullptr;
    return {authority, colon, at};
}

// Rewrites text in place so that the password shows as one "x" (an empty one stays empty): the
// "@" and the rest of the text follow it directly, the bytes left over at the end become zero.
// Returns where the host part now begins.
char* remove_password(char* text, const url_credentials& credentials)
{
    if (!credentials.at) return credentials.start;
    if (!credentials.colon) return credentials.at + 1;
    const size_t old_length = strlen(text);
    char* p = credentials.colon + 1;
    if (p < credentials.at) *p++ = 'x';
    memmove(p, credentials.at, strlen(credentials.at) + 1);
    const size_t new_length = strlen(text);
    memset(text + new_length, 0, old_length - new_length);
    return p + 1;
}

// Takes "user:password@" or "user@" off the front of the authority and returns where the host
// part now begins.
char* split_credentials(char* text, char* authority, const url_target& target, const char* program_name)
{
    const url_credentials credentials = find_credentials(authority);
    if (!credentials.at) return authority;
    const size_t length = size_t(credentials.at - authority);
    if (!credentials.colon) {
        store_text(target.user, authority, length, program_name);
        return credentials.at + 1;
    }
    store_text(target.userpass, authority, length, program_name);
    store_text(target.user, authority, size_t(credentials.colon - authority), program_name);
    store_text(target.pass, credentials.colon + 1, size_t(credentials.at - credentials.colon - 1), program_name);
    return remove_password(text, credentials);
}

void refuse_url(const char* format, const char* program_name, const char* text)
{
    fprintf(stderr, format, program_name, text);
    fputs(option_hint, stderr);
    option_exit(1);
}

// *target.url = the first prefix_length bytes of prefix, then host.
void store_url(const char* prefix, size_t prefix_length, const char* host, const url_target& target,
               const char* program_name)
{
    const size_t rest = strlen(host);
    char* url = static_cast<char*>(malloc(prefix_length + rest + 1));
    if (!url) {
        out_of_memory(program_name);
        return;
    }
    memcpy(url, prefix, prefix_length);
    memcpy(url + prefix_length, host, rest + 1);
    free(*target.url);
    *target.url = url;
}

bool known_scheme(const char* text)
{
    return strncasecmp(text, "http://", 7) == 0 || strncasecmp(text, "https://", 8) == 0 ||
           stratum_url_transport(text) != stratum_transport::none;
}

}  // namespace

void mask_url_password(char* text)
{
    // Credentials after "://" first: masking those leaves everything in front of them where it is.
    char* scheme_end = strstr(text, "://");
    if (scheme_end) remove_password(text, find_credentials(scheme_end + 3));
    // Then credentials in front of any "://" ("u:secret@ftp://h", "u:secret@h/x://y"): read
    // from the start, as a URL without scheme would be.
    remove_password(text, find_credentials(text));
}

namespace {

// apply_url_option's checks and rewriting, storing into target.
void read_url(char* text, const url_target& target, const char* program_name)
{
    char* scheme_end = strstr(text, "://");
    if (scheme_end && !known_scheme(text)) {
        // The refusal quotes the text, and the text stays in the process's arguments: no
        // password may be readable in either, wherever it was written.
        mask_url_password(text);
        refuse_url("%s: unknown protocol -- '%s'\n", program_name, text);
        return;
    }

    char* host = split_credentials(text, scheme_end ? scheme_end + 3 : text, target, program_name);
    if (options_stopped()) return;
    if (scheme_end) {
        // The scheme as written (any case), then the host part: credentials never reach url.
        store_url(text, size_t(scheme_end + 3 - text), host, target, program_name);
    } else {
        if (!host[0] || host[0] == '/') {
            refuse_url("%s: invalid URL -- '%s'\n", program_name, text);
            return;
        }
        store_url("http://", 7, host, target, program_name);
    }
}

}  // namespace

void apply_url_option(char* text, const char* program_name)
{
    read_url(text, {&opt.url, &opt.user, &opt.pass, &opt.userpass}, program_name);
    if (options_stopped()) return;
    stratum_active = !opt.benchmark && strncasecmp(opt.url, "stratum", 7) == 0;
}

void apply_pool_url(char* text, pool_entry* pool, const char* program_name)
{
    read_url(text, {&pool->url, &pool->user, &pool->pass, &pool->userpass}, program_name);
}

void apply_userpass_option(char* text, const char* program_name)
{
    char* colon = strchr(text, ':');
    if (!colon) {
        refuse_url("%s: invalid username:password pair -- '%s'\n", program_name, text);
        return;
    }
    store_text(&opt.userpass, text, program_name);
    store_text(&opt.user, text, size_t(colon - text), program_name);
    store_text(&opt.pass, colon + 1, program_name);
    mask_password(colon + 1);
}

long proxy_kind_of(const char* proxy)
{
    if (strncasecmp(proxy, "socks4://", 9) == 0) return 4;
    if (strncasecmp(proxy, "socks5://", 9) == 0) return 5;
    if (strncasecmp(proxy, "socks4a://", 10) == 0) return 6;
    if (strncasecmp(proxy, "socks5h://", 10) == 0) return 7;
    return 0;
}

void apply_pool_userpass(char* text, pool_entry* pool, const char* program_name)
{
    char* colon = strchr(text, ':');
    if (!colon) {
        refuse_url("%s: invalid username:password pair -- '%s'\n", program_name, text);
        return;
    }
    store_text(&pool->userpass, text, program_name);
    store_text(&pool->user, text, size_t(colon - text), program_name);
    store_text(&pool->pass, colon + 1, program_name);
}
