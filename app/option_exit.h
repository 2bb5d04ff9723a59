// How option handling ends the process: the hint line after an error, the exit (or the hook a
// fuzz target sets instead) and the refusal of a value that cannot be stored.
#pragma once

// The hint line that follows every option error.
extern const char option_hint[];

// Every option error, help and version end the process through option_exit. The program
// leaves option_exit_hook null, and option_exit calls exit. A harness that must live on (a
// fuzz target) sets the hook: option_exit then marks the options stopped, hands the status to
// the hook and returns, and every option function returns at once, applying nothing more,
// until options_resume.
extern void (*option_exit_hook)(int status);
void option_exit(int status);
bool options_stopped();
void options_resume();

// Prints "<program name>: out of memory" to standard error and exits with status 1
// (option_exit): an option that cannot be stored would leave the program running on other
// settings than it was given.
void out_of_memory(const char* program_name);
// "PROGRAM: invalid argument for option 'NAME'", then option_exit(1): a configuration-file
// value of the wrong kind or form.
void refuse_option_value(const char* program_name, const char* name);
