// The help and version texts of the command line.
#pragma once

// The 34 lines of the help text, each ending with a line end.
extern const char help_text[];

// The build date as "Mmm D YYYY" (month abbreviation, day without padding, year), from the
// compiler. Returns a static string.
const char* build_date();

// Prints the help text to standard output and exits with status 0 (option_exit).
void print_help();

// Prints the version text (program version, build date, libcurl's version) to standard
// output and exits with status 0 (option_exit).
void print_version();
