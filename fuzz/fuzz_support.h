// What the fuzz targets share: the option state put back between inputs, option exits that are
// recorded instead of taken, a file held in memory for loaders that read a path, and the
// checks that stop a run with the input that broke them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/unit/support/option_state.h"  // reset_options, shared with the option tests

// Stops the run like a crash (libFuzzer keeps the input) when cond is false, naming the check.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_check_failed(#cond, __FILE__, __LINE__))
[[noreturn]] void fuzz_check_failed(const char* what, const char* file, int line);


// From the first call on, option_exit records instead of ending the process; each call clears
// the record and lets the options apply again.
struct option_exit_record {
    int count;   // option_exit calls since the last start_option_run
    int status;  // the status of the last one
};
extern option_exit_record option_exits;
void start_option_run();

// The invariants the option values keep after options were applied without an exit: numbers in
// their ranges, url with a known scheme and no credentials, stratum_active as url and benchmark
// make it, the coinbase signature within its length.
void check_option_values();

// A file in memory (memfd), reachable by name for code that opens a path.
struct memory_file {
    int fd = -1;
    char path[64] = {};
};
// Creates the file on first use and makes its contents data[0..size).
const char* memory_file_write(memory_file* file, const uint8_t* data, size_t size);
