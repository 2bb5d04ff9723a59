// The embedding of the dashboard page (cmake/embed_page.cmake): the program serves the page's
// every byte, and the policy it sends admits exactly the page's own style and script.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "api/dashboard_page.h"
#include "gpu/hash/sha256.h"

// A page of bytes that would end or bend a C++ string literal, embedded by the same rule.
extern const unsigned char tollard_embed_fixture_html[];
extern const std::size_t tollard_embed_fixture_html_size;
extern const char tollard_embed_fixture_csp[];

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string base64(const uint8_t* data, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        uint32_t group = 0;
        for (size_t j = 0; j < 3; j++) group = group << 8 | (j < n ? data[i + j] : 0);
        for (size_t j = 0; j < 4; j++) out += j <= n ? alphabet[group >> (18 - 6 * j) & 63] : '=';
    }
    return out;
}

// The CSP source of the text between <tag> and </tag>.
std::string element_source(const std::string& page, const std::string& tag)
{
    const size_t open = page.find("<" + tag + ">");
    const size_t close = page.find("</" + tag + ">");
    EXPECT_NE(open, std::string::npos) << tag;
    EXPECT_NE(close, std::string::npos) << tag;
    if (open == std::string::npos || close == std::string::npos) return "";
    const size_t start = open + tag.size() + 2;
    uint8_t digest[32];
    sha256_digest(reinterpret_cast<const uint8_t*>(page.data() + start), close - start, digest);
    return "'sha256-" + base64(digest, sizeof digest) + "'";
}

// What the program must serve for the page source: the source with LF line ends and the
// policy (less frame-ancestors, which a meta tag cannot carry) in place of its placeholder.
void expect_embedded(std::string source, const std::string& served, const std::string& policy)
{
    for (size_t at; (at = source.find("\r\n")) != std::string::npos;) source.erase(at, 1);
    const std::string placeholder = "@TOLLARD_PAGE_CSP@";
    const std::string header_only = "; frame-ancestors 'none'";
    ASSERT_GE(policy.size(), header_only.size());
    ASSERT_EQ(policy.substr(policy.size() - header_only.size()), header_only);
    const std::string meta = policy.substr(0, policy.size() - header_only.size());
    std::string expected = source;
    const size_t at = expected.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, placeholder.size(), meta);
    EXPECT_EQ(served, expected);

    EXPECT_NE(policy.find("default-src 'none'; script-src " + element_source(source, "script") + "; style-src " +
                          element_source(source, "style") + "; connect-src 'self';"),
              std::string::npos)
        << policy;
}

}  // namespace

TEST(DashboardPage, IsItsSourceWithThePolicyOfItsOwnStyleAndScript)
{
    const std::string source = read_file(std::string(TOLLARD_SOURCE_DIR) + "/api/dashboard.html");
    expect_embedded(source, dashboard_page(), dashboard_csp());
    EXPECT_EQ(&dashboard_page(), &dashboard_page());
}

TEST(DashboardPage, EmbeddingKeepsEveryByte)
{
    const std::string source = read_file(std::string(TOLLARD_SOURCE_DIR) + "/tests/unit/api/embed_fixture.html");
    ASSERT_NE(source.find(")\""), std::string::npos);
    ASSERT_NE(source.find('\r'), std::string::npos);
    const std::string served(reinterpret_cast<const char*>(tollard_embed_fixture_html), tollard_embed_fixture_html_size);
    expect_embedded(source, served, tollard_embed_fixture_csp);
}
