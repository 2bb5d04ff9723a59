// The options that carry credentials: the URL (which may hold a user name and password), the
// proxy (likewise), the user:password pair and the password. Each clears the password from
// the argument text it was given, so that it does not stay readable in the process's
// arguments.
#pragma once

#include <cstddef>

#include "app/option_exit.h"
#include "net/pool_list.h"

// Overwrites a password in place: "x" followed by zero bytes over the rest of its length. An
// empty password is left as it is.
void mask_password(char* password);

// Masks in place, as apply_url_option does, the password of the URL's authority (after "://",
// or from the start when there is no "://") and of credentials written in front of a "://".
// The authority ends at the first "/", "?" or "#"; its last "@" ends the credentials.
void mask_url_password(char* text);

// Applies a URL: splits off "user:password@" or "user@" credentials from the authority (setting
// opt.userpass, opt.user and opt.pass), rewrites the argument text to read user, colon, "x",
// "@", host part, zero-filled to its old length, checks the scheme (http, https, stratum+tcp,
// or stratum+ssl and stratum+tls for Stratum inside TLS; any case; "http://" is added when
// there is none) and sets opt.url and
// stratum_active. An unknown scheme (its text masked first) or an empty or path-only host
// prints its message and the hint and exits with status 1.
void apply_url_option(char* text, const char* program_name);

// apply_url_option for a pool of the configuration file's list: the same checks, rewriting and
// messages, the parts stored in pool (url, and user, pass and userpass when the URL names
// them); stratum_active is left alone.
void apply_pool_url(char* text, pool_entry* pool, const char* program_name);

// Applies "user:password": opt.userpass is the whole value, opt.user the text before the first
// colon, opt.pass the text after it; then masks the password in place. Without a colon it
// prints its message and the hint and exits with status 1.
void apply_userpass_option(char* text, const char* program_name);

// apply_userpass_option for a pool of the configuration file's list, stored in pool.
void apply_pool_userpass(char* text, pool_entry* pool, const char* program_name);

// libcurl's proxy type for the proxy's scheme (socks4, socks5, socks4a, socks5h); 0, an HTTP
// proxy, for any other prefix.
long proxy_kind_of(const char* proxy);

// Replaces the heap string *slot with a private copy of length bytes of value (the old copy is
// freed). Exits through out_of_memory when the copy cannot be made.
void store_text(char** slot, const char* value, size_t length, const char* program_name);
void store_text(char** slot, const char* value, const char* program_name);
