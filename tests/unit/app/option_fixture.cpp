#include "tests/unit/app/option_fixture.h"

#include <regex.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/state.h"

const std::string hint = "Try `tollard --help' for more information.\n";

argument_vector::argument_vector(const std::vector<std::string>& arguments)
{
    // The extra byte copies the terminator, so each buffer is a complete C string.
    for (const std::string& a : arguments) texts.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
}

temp_config_file::temp_config_file(const std::string& text)
{
    const char* dir = getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/tollard-config-XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
}

temp_config_file::~temp_config_file() { unlink(path.c_str()); }

std::string exactly(const std::string& text)
{
    // For example, a.b becomes ^a\.b$, where the dot matches only itself.
    std::string pattern = "^";
    for (char c : text) {
        if (strchr(".[]{}()\\*+?|^$", c)) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* groups)
{
    regex_t compiled;
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    // Slot 0 holds the whole match, which leaves room for nine groups.
    regmatch_t found[10];
    const bool ok = regexec(&compiled, text.c_str(), 10, found, 0) == 0;
    if (ok && groups) {
        groups->clear();
        for (const regmatch_t& m : found) {
            if (m.rm_so < 0) break;
            groups->push_back(text.substr(size_t(m.rm_so), size_t(m.rm_eo - m.rm_so)));
        }
    }
    regfree(&compiled);
    return ok;
}
