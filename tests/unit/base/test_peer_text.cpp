#include <gtest/gtest.h>

#include <string>

#include "base/peer_text.h"

TEST(PeerText, ControlsBecomeVisibleAndOrdinaryTextStays)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Job not found (=stale)", "Job not found (=stale)"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},  // ESC, BEL
        {"a\nfake line\r", "a\\x0afake line\\x0d"},                 // a line of its own
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"tab\there", "tab\\x09here"},
        {"csi \x9b" "31m", "csi \\x9b31m"},                           // C1 CSI as a raw byte
        {"csi \xc2\x9b" "31m", "csi \\u009b31m"},                     // and in UTF-8
        {"\xc2\x85nel \xc2\xa0nbsp", "\\u0085nel \xc2\xa0nbsp"},      // U+00A0 is printable
        {"bad \xc3 \xe2\x82 \xff \xc0\xaf \xed\xa0\x80", "bad \\xc3 \\xe2\\x82 \\xff \\xc0\\xaf \\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},               // past U+10FFFF
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_text(c.in.data(), c.in.size()), c.out) << c.in;
    EXPECT_EQ(peer_text(nullptr), "");
    EXPECT_EQ(peer_text("plain"), "plain");
}

TEST(PeerText, LongTextIsCutAtAWholeCharacterWithAMarker)
{
    EXPECT_EQ(peer_text(std::string(peer_text_limit, 'a').c_str()), std::string(peer_text_limit, 'a'));

    const std::string flood(peer_text_limit + 500, 'x');
    EXPECT_EQ(peer_text(flood.c_str()), std::string(peer_text_limit, 'x') + " [... 500 more bytes]");

    // Escapes count at their printed size, and none is split: 250 escapes of 4 bytes fill the
    // limit exactly; an euro sign (3 bytes) that no longer fits goes whole.
    const std::string escapes(300, '\x01');
    std::string expected;
    for (int i = 0; i < 250; i++) expected += "\\x01";
    EXPECT_EQ(peer_text(escapes.c_str()), expected + " [... 50 more bytes]");
    const std::string euros = std::string(peer_text_limit - 1, 'e') + "\xe2\x82\xac";
    EXPECT_EQ(peer_text(euros.c_str()), std::string(peer_text_limit - 1, 'e') + " [... 3 more bytes]");
}

TEST(PeerText, LinesOfADumpStayLinesAndEachIsMadeSafe)
{
    EXPECT_EQ(peer_lines("{\n   \"a\": \"\xc2\x9b\"\n}"), "{\n   \"a\": \"\\u009b\"\n}");
    EXPECT_EQ(peer_lines("one\r\n\ntwo"), "one\\x0d\n\ntwo");
    EXPECT_EQ(peer_lines(nullptr), "");
}
