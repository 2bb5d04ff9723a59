#include "app/option_exit.h"

#include <cstdio>
#include <cstdlib>

const char option_hint[] = "Try `tollard --help' for more information.\n";

void (*option_exit_hook)(int status) = nullptr;

namespace {
bool stopped = false;
}  // namespace

void option_exit(int status)
{
    if (!option_exit_hook) exit(status);
    stopped = true;
    option_exit_hook(status);
}

bool options_stopped() { return stopped; }

void options_resume() { stopped = false; }

void out_of_memory(const char* program_name)
{
    fprintf(stderr, "%s: out of memory\n", program_name);
    option_exit(1);
}

void refuse_option_value(const char* program_name, const char* name)
{
    fprintf(stderr, "%s: invalid argument for option '%s'\n", program_name, name);
    option_exit(1);
}
