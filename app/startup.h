// Program start-up: options, the shared state, the threads; then the wait for the workio
// thread, whose end is the end of the program.
#pragma once

// Runs the program with its argument vector and returns the exit status: 1 for a start-up
// failure (option errors, help and version exit inside), 0 once the workio thread has ended.
// The other threads may still be running when it returns; nothing is stopped or freed.
int tollard_main(int argc, char** argv);

// Writes the start-up banner to standard output and flushes it.
void print_banner();
