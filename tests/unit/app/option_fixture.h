// Shared set-up for the option tests: a clean option state before every test and writable
// argument vectors like the ones a process receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/support/option_state.h"

// A writable argv built from strings; each argument keeps its terminator plus the bytes the
// program may have zeroed in place.
struct argument_vector {
    explicit argument_vector(const std::vector<std::string>& arguments);
    int argc() const { return int(pointers.size()) - 1; }
    char** argv() { return pointers.data(); }
    // The whole buffer of argument i, zeros included, as the program left it.
    std::string raw(int i) const { return std::string(texts[i].begin(), texts[i].end() - 1); }

    std::vector<std::vector<char>> texts;
    std::vector<char*> pointers;
};

// The text as an anchored POSIX regular expression that matches exactly that text.
std::string exactly(const std::string& text);

// True when pattern (POSIX extended, anchor it yourself) matches text; groups, when given,
// receives the whole match and the parenthesised groups.
bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* groups = nullptr);

// A file with the given text under a unique name in TMPDIR (or /tmp), removed with the object:
// a configuration file for -c.
struct temp_config_file {
    explicit temp_config_file(const std::string& text);
    ~temp_config_file();
    std::string path;
};

// The hint line of every option error.
extern const std::string hint;

// Every option test starts from the start-up state; death tests re-run the binary so that
// threads of other tests do not matter.
class option_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        reset_options();
    }
};
