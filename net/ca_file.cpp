#include "net/ca_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes of a PEM body (white space between the characters allowed); false for any other
// character, a stray '=' or a length that is not a whole number of groups.
bool base64_decode(const std::string& text, std::vector<uint8_t>* out)
{
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (const char c : text) {
        if (is_space(c)) continue;
        if (c == '=') {
            padding++;
            continue;
        }
        const int value = base64_value(c);
        if (value < 0 || padding) return false;
        bits = bits << 6 | uint32_t(value);
        if (++count % 4 == 0) {
            out->push_back(uint8_t(bits >> 16));
            out->push_back(uint8_t(bits >> 8));
            out->push_back(uint8_t(bits));
            bits = 0;
        }
    }
    const int rest = count % 4;
    if (padding > 2 || (rest == 0 && padding) || (rest && rest + padding != 4) || rest == 1) return false;
    if (rest >= 2) out->push_back(uint8_t(bits >> (rest == 2 ? 4 : 10)));
    if (rest == 3) out->push_back(uint8_t(bits >> 2));
    return true;
}

// A certificate is one DER SEQUENCE: tag 0x30, a definite length, and nothing after it.
bool is_one_der_sequence(const std::vector<uint8_t>& der)
{
    if (der.size() < 2 || der[0] != 0x30) return false;
    size_t length = der[1], header = 2;
    if (length & 0x80) {
        const size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
        length = 0;
        for (size_t i = 0; i < octets; i++) length = length << 8 | der[2 + i];
        header += octets;
    }
    return header + length == der.size();
}

}  // namespace

bool ca_text_check(const std::string& text, std::string* problem)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        *problem = "is empty";
        return false;
    }
    // The label sits between "-----BEGIN " and "-----"; only certificate blocks are checked.
    static const char begin[] = "-----BEGIN ";
    int certificates = 0;
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        const size_t label_start = at + sizeof begin - 1;
        const size_t label_end = text.find("-----", label_start);
        if (label_end == std::string::npos) break;
        const std::string label = text.substr(label_start, label_end - label_start);
        if (label != "CERTIFICATE" && label != "TRUSTED CERTIFICATE") continue;
        certificates++;
        const std::string end = "-----END " + label + "-----";
        const size_t body_start = label_end + 5;
        const size_t body_end = text.find(end, body_start);
        std::vector<uint8_t> der;
        if (body_end == std::string::npos ||
            !base64_decode(text.substr(body_start, body_end - body_start), &der) || !is_one_der_sequence(der)) {
            *problem = "holds a damaged certificate (number " + std::to_string(certificates) + ")";
            return false;
        }
        at = body_end;
    }
    if (certificates == 0) {
        *problem = "holds no PEM certificate";
        return false;
    }
    return true;
}

bool ca_file_check(const char* path, std::string* problem)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        *problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= ca_file_size_limit)
        text.append(buffer, n);
    const int read_error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (read_error) {
        *problem = std::string("cannot be read: ") + std::strerror(read_error);
        return false;
    }
    if (text.size() > ca_file_size_limit) {
        *problem = "is larger than " + std::to_string(ca_file_size_limit >> 20) + " MiB";
        return false;
    }
    return ca_text_check(text, problem);
}
