/*
 * Feeds single reply lines to judge_stratum_reply and checks the two share counters together with
 * the lines logged to stderr. The fixture zeroes the counters and sets up one thread with a fixed
 * rate, so the logged totals and speed can be predicted. Within a test the counters run on from
 * line to line, so the expected numbers depend on the order of the cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/state.h"
#include "net/share_result.h"
#include "tests/unit/net/test_stratum_peer.h"
#include "tests/unit/support/test_data.h"

namespace {

// Share counters and one miner's rate, fresh for each test and put back after it.
class JudgeStratumReply : public ::testing::Test {
protected:
    // The thread count has to be 1, because hash_rates now points to an array with a single
    // element and a larger count would lead a sum over the threads past its end.
    void SetUp() override
    {
        saved_threads_ = opt.threads;
        saved_rates_ = hash_rates;
        saved_accepted_ = shares_accepted;
        saved_rejected_ = shares_rejected;
        opt.threads = 1;
        hash_rates = rates_;
        shares_accepted = 0;
        shares_rejected = 0;
    }

    // The pointer must be put back, since rates_ ends with the fixture and hash_rates would be
    // left dangling.
    void TearDown() override
    {
        opt.threads = saved_threads_;
        hash_rates = saved_rates_;
        shares_accepted = saved_accepted_;
        shares_rejected = saved_rejected_;
    }

    std::vector<std::string> judge(const std::string& line)
    {
        return log_messages(capture_stderr([&] { judge_stratum_reply(line.c_str()); }));
    }

    // A rate of 2500 is what the expected lines show as 2.50 khash/s.
    double rates_[1] = {2500.0};

private:
    int saved_threads_ = 0;
    double* saved_rates_ = nullptr;
    uint32_t saved_accepted_ = 0, saved_rejected_ = 0;
};

}  // namespace

// The result must be the JSON value true; the number 1 is rejected. The percentage is accepted
// shares over all judged ones, so after the third line it is 1 of 3, or 33.33%.
TEST_F(JudgeStratumReply, ATrueResultIsAcceptedAnythingElseRejected)
{
    EXPECT_EQ(judge(R"({"id": 4, "result": true, "error": null})"),
              std::vector<std::string>{"accepted: 1/1 (100.00%), 2.50 khash/s (yay!!!)"});
    EXPECT_EQ(judge(R"({"id": 4, "result": false, "error": null})"),
              std::vector<std::string>{"accepted: 1/2 (50.00%), 2.50 khash/s (booooo)"});
    EXPECT_EQ(judge(R"({"id": 4, "result": 1})"), std::vector<std::string>{"accepted: 1/3 (33.33%), 2.50 khash/s (booooo)"});
    EXPECT_EQ(shares_accepted, 1u);
    EXPECT_EQ(shares_rejected, 2u);
}

TEST_F(JudgeStratumReply, ANullResultWithAnErrorArrayIsRejectedWithItsReasonUnderDebug)
{
    const struct {
        bool debug;
        std::string line;
        std::vector<std::string> log;
    } cases[] = {
        {true, R"({"id": 4, "result": null, "error": [23, "low difficulty share", null]})",
         {"accepted: 0/1 (0.00%), 2.50 khash/s (booooo)", "DEBUG: reject reason: low difficulty share"}},
        {false, R"({"id": 4, "result": null, "error": [23, "low difficulty share", null]})",
         {"accepted: 0/2 (0.00%), 2.50 khash/s (booooo)"}},
        // No reason when element 1 is missing or not a string.
        {true, R"({"id": 4, "result": null, "error": [23]})", {"accepted: 0/3 (0.00%), 2.50 khash/s (booooo)"}},
        {true, R"({"id": 4, "result": null, "error": [23, 5]})", {"accepted: 0/4 (0.00%), 2.50 khash/s (booooo)"}},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so debug output is on or off just for that line. The rejection
        // is counted either way.
        option_flags flags(c.debug, false);
        EXPECT_EQ(judge(c.line), c.log) << c.line;
    }
    EXPECT_EQ(shares_rejected, 4u);
}

// The reason is taken from "message" in an object, from element 1 in an array, or from the error
// itself if it is a string. Other shapes reject without a reason line. Even an error of false
// rejects a true result, because it is not null.
TEST_F(JudgeStratumReply, AnyErrorThatIsNotNullRejectsWhateverItsShapeAndTheResult)
{
    option_flags flags(true, false);
    const struct {
        std::string line;
        const char* reason;  // null: no reason line
    } cases[] = {
        // JSON-RPC 2.0, as proxies answer: an error object and no "result" at all.
        {R"j({"id": 4, "error": {"code": 21, "message": "Job not found (=stale)"}})j", "Job not found (=stale)"},
        {R"({"jsonrpc": "2.0", "id": 4, "error": {"code": 23, "message": "Low difficulty share"}, "result": null})",
         "Low difficulty share"},
        {R"({"id": 4, "error": {"code": 21}})", nullptr},
        // The classic array without "result".
        {R"({"id": 4, "error": [21, "stale", null]})", "stale"},
        // An error beside a true result still refuses the share.
        {R"({"id": 4, "result": true, "error": [0, "noted"]})", "noted"},
        {R"({"id": 4, "result": true, "error": {"code": 22, "message": "Duplicate share"}})", "Duplicate share"},
        // A bare text, or something else that is not null.
        {R"({"id": 4, "error": "unknown work"})", "unknown work"},
        {R"({"id": 4, "error": 21})", nullptr},
        {R"({"id": 4, "error": false, "result": true})", nullptr},
    };
    unsigned rejected = 0;
    for (const auto& c : cases) {
        rejected++;
        std::vector<std::string> expected{"accepted: 0/" + std::to_string(rejected) + " (0.00%), 2.50 khash/s (booooo)"};
        if (c.reason) expected.push_back(std::string("DEBUG: reject reason: ") + c.reason);
        EXPECT_EQ(judge(c.line), expected) << c.line;
    }
    EXPECT_EQ(shares_accepted, 0u);
    // Stops here on a wrong count, since the line below relies on nine rejections: one more
    // accepted share makes 1 of 10, or 10.00%.
    ASSERT_EQ(shares_rejected, 9u);

    // A null error and a true result: accepted, with no reason.
    EXPECT_EQ(judge(R"({"id": 4, "result": true, "error": null})"),
              std::vector<std::string>{"accepted: 1/10 (10.00%), 2.50 khash/s (yay!!!)"});
}

// Without an id, or with neither a result nor a non-null error, a line is not an answer to a
// share. It changes no counter and logs nothing, even if it carries an error. An array has no
// members and is treated the same way.
TEST_F(JudgeStratumReply, ANullOrMissingIdOrNeitherResultNorErrorCountsNothing)
{
    const char* lines[] = {
        R"({"id": null, "result": true, "error": null})",
        R"({"result": true, "error": null})",
        R"({"id": null, "error": {"code": 21, "message": "stale"}})",
        R"({"error": [21, "stale", null]})",
        R"({"id": 4, "error": null})",
        R"({"id": 4})",
        R"([4, true])",
    };
    for (const char* line : lines) EXPECT_EQ(judge(line), std::vector<std::string>{}) << line;
    EXPECT_EQ(shares_accepted, 0u);
    EXPECT_EQ(shares_rejected, 0u);
}

// The number in parentheses is the line within the text where jansson stopped: the second case has
// a line break before the bad token, so it reports 2. Such text is logged but not counted as a
// rejected share.
TEST_F(JudgeStratumReply, AnUndecodableLineIsLoggedWithTheParsersLineAndText)
{
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"{\"id\": 4, \"result\": tru}", "JSON decode failed(1): invalid token near 'tru'"},
        {"{\"id\": 4,\n\"result\": }", "JSON decode failed(2): unexpected token near '}'"},
        {"", "JSON decode failed(1): '[' or '{' expected near end of file"},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.line), std::vector<std::string>{c.message}) << c.line;
    EXPECT_EQ(shares_accepted + shares_rejected, 0u);
}
