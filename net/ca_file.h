// The check of a CA file (the cert option, and any other certificate path a pool is given):
// libcurl reads the file only when it opens a TLS connection, and then a missing or damaged
// file fails every connection, retried for ever. Checked once at start instead, it is a clear
// refusal to start.
#pragma once

#include <string>

// Largest CA file read: the system's whole bundle is a few hundred KiB.
constexpr size_t ca_file_size_limit = 16u << 20;

// True when path can be read and holds at least one PEM certificate ("CERTIFICATE" or
// "TRUSTED CERTIFICATE") and every such block in it is whole: valid base64 that decodes to one
// DER sequence of exactly the decoded size. Text outside the blocks (comments, other blocks)
// is allowed, as libcurl allows it. Otherwise false, with *problem saying what is wrong, in
// words that follow the file's name ("cannot be read: No such file or directory", "is empty",
// "holds no PEM certificate", "holds a damaged certificate (number 2)", "is larger than 16 MiB").
bool ca_file_check(const char* path, std::string* problem);

// The same check on a file's text.
bool ca_text_check(const std::string& text, std::string* problem);
