// The API server's listen address, as the configuration file gives it: "HOST:PORT".
#pragma once

#include <cstdint>
#include <string>

struct listen_address {
    std::string host;   // an IPv4 address, an IPv6 address (without its brackets) or a host name
    bool ipv6 = false;  // host was written in brackets
    uint16_t port = 0;  // 0: any free port
};

// Reads "HOST:PORT": HOST an IPv4 address (1.2.3.4), a bracketed IPv6 address ([::1]) or a host
// name (letters, digits, '-' and '.', at most 253 characters); PORT 0 to 65535 in decimal digits.
// False for anything else, out left as it was.
bool parse_listen_address(const char* text, listen_address* out);

// host:port as a URL writes it: an IPv6 host in brackets.
std::string listen_address_text(const std::string& host, bool ipv6, uint16_t port);
