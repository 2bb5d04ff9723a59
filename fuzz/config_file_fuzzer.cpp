// The configuration file loader: the input is the whole file, read through load_config_file
// from a file in memory, with the exits recorded instead of taken. Besides the sanitizers, each
// run checks that at most one exit was taken and, when none was, the invariants of
// check_option_values.
#include <cstdint>

#include "app/config_file.h"
#include "app/options.h"
#include "fuzz/fuzz_support.h"

namespace {
memory_file file;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = memory_file_write(&file, data, size);
    reset_options();
    start_option_run();
    load_config_file(path, "tollard", option_switch);
    FUZZ_CHECK(option_exits.count <= 1);
    if (option_exits.count == 0) check_option_values();
    return 0;
}
