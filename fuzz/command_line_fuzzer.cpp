// The command line: the short-option scanner and option_switch, as parse_command_line applies
// them, with the exits recorded instead of taken.
//
// Input: the text of a configuration file up to the first zero byte, then the arguments after
// the program name, separated by zero bytes ("\0-t4\0-o\0user:secret@host"). Every -c that names
// a file is pointed at the in-memory file holding that text, so no input reaches other files
// (or blocks on a pipe); an empty name stays, an unopenable file.
//
// Besides the sanitizers, each run checks that at most one exit was taken, the invariants of
// check_option_values when none was, and the masking of every password argument: "x" and zero
// bytes over its old length, and nothing left that the URL masking would still change.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/url_option.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr size_t max_arguments = 64;

memory_file config;

// One argument as a heap block of exactly its length plus the terminator, so that the address
// sanitizer sees any write past it.
char* heap_text(const char* text, size_t length)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// An argument that an option with a value read, as the scan before the run found it.
struct taken_argument {
    int key;
    int index;      // argv element that holds it
    size_t offset;  // where in the element it starts
    std::string text;
};

int element_of(char** argv, int argc, const char* argument, size_t* offset)
{
    for (int i = 0; i < argc; i++) {
        const size_t length = strlen(argv[i]);
        if (argument >= argv[i] && argument <= argv[i] + length) {
            *offset = size_t(argument - argv[i]);
            return i;
        }
    }
    FUZZ_CHECK(!"an argument outside the argument vector");
    return -1;
}

// Scans as the run will, records every argument taken and points each -c at the file in memory.
// The scanner reads only argv, and the rewritten tail of an element is an argument the scan
// has finished with, so the run scans the same letters.
std::vector<taken_argument> prescan(int argc, char** argv, bool* names_config)
{
    std::vector<taken_argument> taken;
    option_scanner scanner;
    option_scanner_start(&scanner, argc, argv);
    char* argument;
    for (int key; (key = short_option_scanner(&scanner, &argument)) != scan_end;) {
        if (key == key_unknown) break;  // the run stops here
        if (!argument) continue;
        size_t offset = 0;
        const int i = element_of(argv, argc, argument, &offset);
        if (key == key_config && argument[0]) {
            const std::string replaced = std::string(argv[i], offset) + config.path;
            free(argv[i]);
            argv[i] = heap_text(replaced.data(), replaced.size());
            *names_config = true;
        }
        taken.push_back({key, i, offset, argv[i] + offset});
    }
    return taken;
}

// The bytes of an argument after the run: from offset to the old end, zeros included.
std::string buffer_after(char** argv, const taken_argument& a) { return std::string(argv[a.index] + a.offset, a.text.size()); }

bool masked(const std::string& after, size_t from)
{
    if (from >= after.size()) return true;  // an empty password stays empty
    if (after[from] != 'x') return false;
    for (size_t i = from + 1; i < after.size(); i++)
        if (after[i]) return false;
    return true;
}

// Whatever the URL rewriting left behind: zeros from its end to the old length, and nothing that
// masking again would change.
void check_url_argument(const std::string& after)
{
    const size_t length = strlen(after.c_str());
    for (size_t i = length; i < after.size(); i++) FUZZ_CHECK(after[i] == '\0');
    std::string again(after.c_str(), length + 1);
    mask_url_password(again.data());
    FUZZ_CHECK(strcmp(again.c_str(), after.c_str()) == 0);
}

void check_masking(char** argv, const std::vector<taken_argument>& taken)
{
    for (const taken_argument& a : taken) {
        const std::string after = buffer_after(argv, a);
        switch (a.key) {
        case key_pass: FUZZ_CHECK(masked(after, 0)); break;
        case key_userpass: FUZZ_CHECK(masked(after, a.text.find(':') + 1)); break;
        case key_url:
        case key_proxy: check_url_argument(after); break;
        default: FUZZ_CHECK(after == a.text); break;  // nothing else writes to its argument
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* body_end = static_cast<const char*>(memchr(text, 0, size));
    if (!body_end) body_end = end;

    std::vector<char*> argv{heap_text("tollard", 7)};
    for (const char* p = body_end; p < end && argv.size() <= max_arguments;) {
        p++;  // the zero byte before each argument
        const char* stop = static_cast<const char*>(memchr(p, 0, size_t(end - p)));
        if (!stop) stop = end;
        argv.push_back(heap_text(p, size_t(stop - p)));
        p = stop;
    }
    const int argc = int(argv.size());
    argv.push_back(nullptr);

    if (config.fd < 0) memory_file_write(&config, nullptr, 0);
    bool names_config = false;
    const std::vector<taken_argument> taken = prescan(argc, argv.data(), &names_config);
    if (names_config) memory_file_write(&config, data, size_t(body_end - text));

    reset_options();
    start_option_run();
    parse_command_line(argc, argv.data());
    FUZZ_CHECK(option_exits.count <= 1);
    if (option_exits.count == 0) {
        check_option_values();
        check_masking(argv.data(), taken);
    }

    for (char* a : argv) free(a);
    return 0;
}
