#include "api/listen_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

bool read_port(const std::string& text, uint16_t* port)
{
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return false;
    *port = uint16_t(value);
    return true;
}

bool is_host_name(const std::string& host)
{
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
    bool all_numeric = true;
    for (char c : host) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.') return false;
        if (letter || c == '-') all_numeric = false;
    }
    // Digits and dots alone must be a whole IPv4 address: "1.2.3" or "300.1.1.1" are not names.
    in_addr address;
    return !all_numeric || inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

bool parse_listen_address(const char* text, listen_address* out)
{
    if (!text) return false;
    const std::string all = text;
    listen_address result;
    size_t colon;
    if (!all.empty() && all[0] == '[') {
        const size_t close = all.find(']');
        if (close == std::string::npos || close + 1 >= all.size() || all[close + 1] != ':') return false;
        result.host = all.substr(1, close - 1);
        result.ipv6 = true;
        in6_addr address;
        if (inet_pton(AF_INET6, result.host.c_str(), &address) != 1) return false;
        colon = close + 1;
    } else {
        colon = all.rfind(':');
        if (colon == std::string::npos) return false;
        result.host = all.substr(0, colon);
        if (!is_host_name(result.host)) return false;
    }
    if (!read_port(all.substr(colon + 1), &result.port)) return false;
    *out = result;
    return true;
}

std::string listen_address_text(const std::string& host, bool ipv6, uint16_t port)
{
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
