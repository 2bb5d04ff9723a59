#include "net/http_client.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/queue.h"
#include "base/state.h"
#include "tests/unit/net/http_test_server.h"
#include "tests/unit/net/network_state.h"
#include "tests/unit/support/test_data.h"

namespace {

// Copies the widened text into a std::string and frees the C buffer, so the table below can
// compare values without leaking. A null result becomes "(null)", because building a std::string
// from a null pointer is undefined; the case then fails with a readable difference.
std::string widened(const std::string& text)
{
    char* out = widen_big_integers(text.c_str());
    std::string result = out ? out : "(null)";
    std::free(out);
    return result;
}

}  // namespace

// The value decides, not the number of digits: 2147483647 stays, 2147483648 gains ".0", and
// 0000000000003 stays although it has thirteen digits. Negative integers grow as well, while a
// number that already has a fraction or an exponent is left as it is.
TEST(WidenBigIntegers, OnlyIntegersBeyondInt32OutsideStringsGrow)
{
    // The string rows pin how quotes are tracked. In "x\"3000000000" the escaped quote does not
    // end the string, so the digits stay; in "\\" the second quote does end it, so the number
    // after it grows. Texts that break off right after a number, or after a backslash inside a
    // string, come back unchanged.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"a":3000000000})", R"({"a":3000000000.0})"},
        {R"({"a":2147483648,"b":1})", R"({"a":2147483648.0,"b":1})"},
        {R"({"a":2147483647})", R"({"a":2147483647})"},
        {R"([99999999999999999999999])", R"([99999999999999999999999.0])"},
        {R"([0000000000003])", R"([0000000000003])"},
        {R"([-3000000000])", R"([-3000000000.0])"},
        {R"([12.5, 1e20, 30000000000e1, 3000000000.5])", R"([12.5, 1e20, 30000000000e1, 3000000000.5])"},
        {R"({"a":"3000000000"})", R"({"a":"3000000000"})"},
        {R"({"a":"x\"3000000000"})", R"({"a":"x\"3000000000"})"},
        {R"(["\\", 3000000000])", R"(["\\", 3000000000.0])"},
        {R"({"k3000000000":4000000000})", R"({"k3000000000":4000000000.0})"},
        {R"([1,3000000000])", R"([1,3000000000.0])"},
        {"3000000000", "3000000000"},
        {"[3000000000", "[3000000000"},
        {R"(["ab\)", R"(["ab\)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(widened(c.text), c.expected) << c.text;
}

// Shows why the ".0" is added: jansson picks the type from the spelling, so a number with a
// fraction decodes as a real and one without as an integer. The same digits inside a string must
// still decode as that string.
TEST(WidenBigIntegers, WidenedIntegersDecodeAsReals)
{
    char* text = widen_big_integers(R"({"big": 3000000000, "max": 2147483647, "s": "3000000000"})");
    json_error_t error;
    json_t* value = json_loads(text, 0, &error);
    // The text can go before the value is used, since jansson copies what it decodes.
    std::free(text);
    ASSERT_NE(value, nullptr) << error.text;
    EXPECT_TRUE(json_is_real(json_object_get(value, "big")));
    EXPECT_DOUBLE_EQ(json_real_value(json_object_get(value, "big")), 3000000000.0);
    EXPECT_TRUE(json_is_integer(json_object_get(value, "max")));
    EXPECT_EQ(json_integer_value(json_object_get(value, "max")), 2147483647);
    EXPECT_STREQ(json_string_value(json_object_get(value, "s")), "3000000000");
    json_decref(value);
}

// Each case passes its header lines one at a time to scan_header, as libcurl does, and then
// compares the three stored values. A null expectation means that the header counts as not
// received.
TEST(ScanHeader, StoresTheThreeSteeringHeadersTrimmed)
{
    struct expected_headers {
        const char* long_poll_path;
        const char* reject_reason;
        const char* stratum_url;
    };
    // Names must match in full, whatever their case: X-Stratum-Port, X-Stratu and a name followed
    // by a blank are all ignored. A second value replaces the first, but an empty one counts as
    // absent and leaves the earlier value in place.
    const struct {
        const char* what;
        std::vector<std::string> lines;
        expected_headers expected;
    } cases[] = {
        {"exact names", {"X-Long-Polling: /lp\r\n", "X-Reject-Reason: stale\r\n", "X-Stratum: stratum+tcp://h:1\r\n"},
         {"/lp", "stale", "stratum+tcp://h:1"}},
        {"any case", {"x-long-polling: /a\r\n", "X-REJECT-REASON: b\r\n", "x-StRaTuM: c\r\n"}, {"/a", "b", "c"}},
        {"blanks around the value", {"X-Long-Polling: \t /lp path \t\r\n"}, {"/lp path", nullptr, nullptr}},
        {"no blank after the colon", {"X-Reject-Reason:low\n"}, {nullptr, "low", nullptr}},
        {"empty value", {"X-Long-Polling:\r\n", "X-Stratum:   \r\n"}, {nullptr, nullptr, nullptr}},
        {"no colon", {"X-Long-Polling /lp\r\n", "HTTP/1.1 200 OK\r\n"}, {nullptr, nullptr, nullptr}},
        {"colon first", {": X-Long-Polling\r\n"}, {nullptr, nullptr, nullptr}},
        {"colon last", {"X-Long-Polling:"}, {nullptr, nullptr, nullptr}},
        {"value without a line end", {"X-Reject-Reason: bad nonce"}, {nullptr, "bad nonce", nullptr}},
        {"repeat replaces", {"X-Reject-Reason: first\r\n", "X-Reject-Reason: second\r\n"}, {nullptr, "second", nullptr}},
        {"empty repeat keeps", {"X-Reject-Reason: first\r\n", "X-Reject-Reason: \r\n"}, {nullptr, "first", nullptr}},
        {"longer and shorter names", {"X-Stratum-Port: 1\r\n", "X-Stratu: 2\r\n", "Content-Type: x\r\n"},
         {nullptr, nullptr, nullptr}},
        {"blank before the colon", {"X-Stratum : stratum+tcp://h:1\r\n"}, {nullptr, nullptr, nullptr}},
    };
    for (const auto& c : cases) {
        // Starts from null pointers, because null is how the checks below recognise a header that
        // was not stored.
        reply_headers headers{nullptr, nullptr, nullptr};
        for (const std::string& line : c.lines) {
            // Not terminated, as libcurl hands it over: a copy without room for a zero.
            std::vector<char> bytes(line.begin(), line.end());
            // libcurl aborts a transfer when a header callback returns anything but the number of
            // bytes it was given, so lines that are ignored or malformed must report their full
            // size too.
            EXPECT_EQ(scan_header(bytes.data(), 1, bytes.size(), &headers), bytes.size()) << c.what;
        }
        // Tells null from an empty string: where nothing is expected the pointer itself must be
        // null, and a stored "" would fail.
        auto check = [&](const char* got, const char* expected, const char* name) {
            if (expected)
                EXPECT_STREQ(got, expected) << c.what << ": " << name;
            else
                EXPECT_EQ(got, nullptr) << c.what << ": " << name;
        };
        check(headers.long_poll_path, c.expected.long_poll_path, "X-Long-Polling");
        check(headers.reject_reason, c.expected.reject_reason, "X-Reject-Reason");
        check(headers.stratum_url, c.expected.stratum_url, "X-Stratum");
        release_reply_headers(&headers);
    }
}

// The text has 21 bytes. The first read asks for 2 times 5 and gets 10, the next asks for 64 and
// gets the remaining 11, and the third gets 0, which tells libcurl that the body is complete.
TEST(RequestBody, FeedsInPiecesAndRewinds)
{
    const std::string text = "{\"method\": \"getwork\"}";
    request_body source{text.c_str(), text.size(), 0};
    char buffer[64];
    EXPECT_EQ(feed_request(buffer, 2, 5, &source), 10u);
    EXPECT_EQ(std::string(buffer, 10), text.substr(0, 10));
    EXPECT_EQ(feed_request(buffer, 1, 64, &source), text.size() - 10);
    EXPECT_EQ(std::string(buffer, text.size() - 10), text.substr(10));
    EXPECT_EQ(feed_request(buffer, 1, 64, &source), 0u);

    // libcurl seeks when it has to send a body again. Here 3 from the start plus 2 from the
    // current place gives position 5, and 4 back from the end gives 17, which leaves exactly four
    // bytes to read.
    EXPECT_EQ(seek_request(&source, 3, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(seek_request(&source, 2, SEEK_CUR), CURL_SEEKFUNC_OK);
    EXPECT_EQ(source.position, 5u);
    EXPECT_EQ(seek_request(&source, -4, SEEK_END), CURL_SEEKFUNC_OK);
    EXPECT_EQ(feed_request(buffer, 1, 64, &source), 4u);
    EXPECT_EQ(std::string(buffer, 4), text.substr(text.size() - 4));
    // 7 is none of SEEK_SET, SEEK_CUR and SEEK_END, so the seek must be refused instead of moving
    // to some position.
    EXPECT_EQ(seek_request(&source, 0, 7), CURL_SEEKFUNC_FAIL);
}

// A reply arrives in pieces of arbitrary size. After each piece the buffer must be a terminated
// string, because it is read as a C string, while length counts the bytes without the terminator.
TEST(ReplyBody, AppendsAndStaysTerminated)
{
    // A null buffer with length 0 is the state before the first byte, so the first append has to
    // allocate.
    reply_body body{nullptr, 0};
    char first[] = "{\"result\":", second[] = " true}";
    EXPECT_EQ(collect_body(first, 1, std::strlen(first), &body), std::strlen(first));
    EXPECT_STREQ(body.buffer, first);
    // The second piece is six bytes given as 2 times 3, which shows that the two arguments are
    // multiplied for both the copy and the return value.
    EXPECT_EQ(collect_body(second, 2, 3, &body), 6u);
    EXPECT_STREQ(body.buffer, "{\"result\": true}");
    EXPECT_EQ(body.length, std::strlen(body.buffer));
    std::free(body.buffer);
}

TEST(ReplyBody, TakesBytesUpToItsLimitAndRefusesTheAppendThatGoesPast)
{
    reply_body body{nullptr, 0};
    body.limit = 10;
    char bytes[] = "0123456789A";
    EXPECT_EQ(collect_body(bytes, 1, 6, &body), 6u);
    EXPECT_EQ(collect_body(bytes + 6, 1, 4, &body), 4u);  // exactly at the limit
    EXPECT_STREQ(body.buffer, "0123456789");
    EXPECT_FALSE(body.too_large);
    EXPECT_EQ(collect_body(bytes + 10, 1, 1, &body), 0u);  // libcurl ends the transfer on 0
    EXPECT_TRUE(body.too_large);
    EXPECT_EQ(body.length, 10u);
    EXPECT_STREQ(body.buffer, "0123456789");
    std::free(body.buffer);

    reply_body fresh{nullptr, 0};
    EXPECT_EQ(fresh.limit, reply_body_limit);
    fresh.limit = 4;
    EXPECT_EQ(collect_body(bytes, 5, 1, &fresh), 0u);  // a first piece past it
    EXPECT_TRUE(fresh.too_large);
    EXPECT_EQ(fresh.buffer, nullptr);
}

// A reply succeeds when it has a "result" member, even a null or false one, and its "error" is
// missing or null. Otherwise the error value is logged as indented JSON. A null error without a
// result logs "null", and a reply with no error member, or one that is an array and so has no
// members, logs "(unknown reason)".
TEST(SuccessRule, NeedsAResultAndNoErrorOrANullOne)
{
    const struct {
        const char* reply;
        bool succeeds;
        const char* message;
    } cases[] = {
        {R"({"result": null, "error": null, "id": 0})", true, nullptr},
        {R"({"result": {"data": "00"}, "id": 0})", true, nullptr},
        {R"({"result": false, "error": null})", true, nullptr},
        {R"({"result": true, "error": {"code": -1, "message": "bad"}, "id": 1})", false,
         "JSON-RPC call failed: {\n   \"code\": -1,\n   \"message\": \"bad\"\n}"},
        {R"({"result": null, "error": [21, "Job not found"]})", false,
         "JSON-RPC call failed: [\n   21,\n   \"Job not found\"\n]"},
        {R"({"result": 1, "error": "busy"})", false, "JSON-RPC call failed: \"busy\""},
        {R"({"error": null, "id": 0})", false, "JSON-RPC call failed: null"},
        {R"({"id": 0})", false, "JSON-RPC call failed: (unknown reason)"},
        {R"([1, 2])", false, "JSON-RPC call failed: (unknown reason)"},
    };
    for (const auto& c : cases) {
        json_t* reply = json_loads(c.reply, 0, nullptr);
        ASSERT_NE(reply, nullptr) << c.reply;
        // Starts as the opposite of the expected answer, so the check can pass only if the lambda
        // really stored a result.
        bool succeeded = !c.succeeds;
        const std::string logged = capture_stderr([&] { succeeded = rpc_reply_succeeded(reply); });
        EXPECT_EQ(succeeded, c.succeeds) << c.reply;
        // A message of several lines is one log call: one stamp, then the text.
        if (c.message)
            EXPECT_EQ(log_messages(logged).at(0) + logged.substr(logged.find('\n')),
                      std::string(c.message) + "\n")
                << c.reply;
        else
            EXPECT_EQ(logged, "") << c.reply;
        json_decref(reply);
    }
}

// json_rpc_call against a loopback server.
class JsonRpcCall : public network_state_test {
protected:
    // The base class goes first here and last in TearDown, so the handle lives inside the state it
    // sets up. If the handle cannot be made, the fatal assertion keeps the test body from running.
    void SetUp() override
    {
        network_state_test::SetUp();
        handle = curl_easy_init();
        ASSERT_NE(handle, nullptr);
    }
    // This also runs after a failed SetUp, which is fine because curl_easy_cleanup ignores a null
    // handle.
    void TearDown() override
    {
        curl_easy_cleanup(handle);
        network_state_test::TearDown();
    }

    // One call to server with request; what it logged goes to *logged.
    json_t* call(http_test_server& server, const char* userpass, std::string* logged, int* code = nullptr,
                 bool long_poll = false, const char* request = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n")
    {
        json_t* reply = nullptr;
        // The string needs a name of its own, since the lambda passes its c_str() and the buffer
        // has to last for the whole call. The reply returned below belongs to the caller, who must
        // json_decref it.
        const std::string url = server.url();
        *logged = capture_stderr([&] { reply = json_rpc_call(handle, url.c_str(), userpass, request, code, long_poll); });
        return reply;
    }

    // One handle serves all calls of a test, which is what lets a test see whether options leak
    // from one call into the next.
    CURL* handle = nullptr;
};

// Makes one call and then takes apart the raw bytes the server received: everything before the
// first empty line is the head, the rest is the body.
TEST_F(JsonRpcCall, PostsTheRequestWithItsSixHeadersAndBasicCredentials)
{
    const std::string request = "{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n";
    http_test_server server({http_reply(200, R"({"result": {"x": 1}, "error": null, "id": 0})")});
    std::string logged;
    json_t* reply = call(server, "alice:secret", &logged, nullptr, false, request.c_str());
    ASSERT_NE(reply, nullptr) << logged;
    EXPECT_EQ(logged, "");
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(reply, "result"), "x")), 1);
    // The server sent no X-Reject-Reason, so the reply must not gain the member.
    EXPECT_EQ(json_object_get(reply, "reject-reason"), nullptr);
    json_decref(reply);

    const std::vector<std::string> received = server.requests(1);
    ASSERT_EQ(received.size(), 1u);
    const std::string& text = received[0];
    const size_t head_end = text.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << text;
    // Keeps the line break of the last header, so a search for "\r\nName: value\r\n" works for the
    // last header as for the others.
    const std::string head = text.substr(0, head_end + 2);
    // The line break at the end of the request is part of the body, so it must arrive and is
    // counted in the Content-Length checked below.
    EXPECT_EQ(text.substr(head_end + 4), request);
    // rfind with position 0 looks at the start of the text alone, which makes it a "starts with"
    // test.
    EXPECT_EQ(head.rfind("POST / HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept-Encoding: "), std::string::npos) << head;
    // Searching for four headers as one string also proves that they stand next to each other in
    // this order.
    const size_t ours = head.find("\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(request.size()) + "\r\n"
                                  "User-Agent: veltrum/2.4-vdl\r\n"
                                  "X-Mining-Extensions: midstate\r\n");
    EXPECT_NE(ours, std::string::npos) << head;
    // The two empty headers remove libcurl's own: no Accept, no 100-continue expectation.
    EXPECT_EQ(head.find("\r\nAccept:"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nExpect:"), std::string::npos) << head;
    // The body goes as it is, announced once.
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    // The first and the last occurrence are at the same place, so the header appears once; the
    // search above has already shown that it is there.
    EXPECT_EQ(head.find("Content-Length:"), head.rfind("Content-Length:")) << head;
}

// The first call has credentials and the second has none, both on the same handle. If the options
// were not reset, libcurl would send the Authorization header again with the second request.
TEST_F(JsonRpcCall, ResetsTheHandleSoNoOptionSurvivesTheCall)
{
    http_test_server server({http_reply(200, R"({"result": true})"), http_reply(200, R"({"result": true})")});
    std::string logged;
    // json_decref ignores null, so a failed first call does not crash here; it shows up in the
    // count of requests below.
    json_decref(call(server, "alice:secret", &logged));
    json_t* second = call(server, nullptr, &logged);
    ASSERT_NE(second, nullptr) << logged;
    json_decref(second);
    const std::vector<std::string> received = server.requests(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(received[0].find("Authorization:"), std::string::npos);
    EXPECT_EQ(received[1].find("Authorization:"), std::string::npos) << received[1];
}

// Each row ends with no reply, its own code and one log message. Code 22 is libcurl's error for an
// HTTP status of 400 or more. The later rows fail after a complete transfer, so their code is 0
// and a caller cannot take 0 alone as success.
TEST_F(JsonRpcCall, FailuresReturnNothingWithTheirLine)
{
    const struct {
        const char* what;
        std::string reply;
        const char* message;  // the start of the one line logged
        int code;
    } cases[] = {
        {"HTTP status 404", http_reply(404, "{}"), "HTTP request failed: The requested URL returned error: 404", 22},
        {"HTTP status 500", http_reply(500, "{}"), "HTTP request failed: The requested URL returned error: 500", 22},
        {"empty body", http_reply(200, ""), "Empty data received in json_rpc_call.", 0},
        {"not JSON", http_reply(200, "{\"result\": "), "JSON decode failed(1): ", 0},
        {"error member", http_reply(200, R"({"result": true, "error": {"code": 2}})"),
         "JSON-RPC call failed: {\n   \"code\": 2\n}", 0},
        {"no result member", http_reply(200, R"({"id": 0})"), "JSON-RPC call failed: (unknown reason)", 0},
    };
    for (const auto& c : cases) {
        http_test_server server({c.reply});
        std::string logged;
        // Starts at -1, so a row that expects 0 proves that the call wrote the code.
        int code = -1;
        json_t* reply = call(server, nullptr, &logged, &code);
        EXPECT_EQ(reply, nullptr) << c.what;
        // Does nothing for the expected null and frees the reply if the check above has failed.
        json_decref(reply);
        EXPECT_EQ(code, c.code) << c.what;
        // One log call, whose text may run over several lines.
        const std::vector<std::string> lines = log_messages(logged);
        ASSERT_FALSE(lines.empty()) << c.what;
        // Further lines of the same message carry no time stamp and are marked "unstamped: ". A
        // line without that mark would mean a second log call.
        for (size_t i = 1; i < lines.size(); i++) EXPECT_EQ(lines[i].rfind("unstamped: ", 0), 0u) << c.what;
        // Skips the 22 characters of the stamp and compares the start of the text. The minimum
        // keeps substr from throwing when the log is shorter than that. What follows the compared
        // start, such as the parser's own words, is left open.
        EXPECT_EQ(logged.substr(std::min<size_t>(logged.size(), 22)).rfind(c.message, 0), 0u) << c.what << ": " << logged;
    }
}

TEST_F(JsonRpcCall, ReplyBodyPastTheLimitFailsTheRequest)
{
    // A reply padded with white space to the limit is still a reply; one byte more, or a body
    // that never ends, fails with its own line (a write error, not the transfer's time limit).
    const std::string reply = R"({"result": true, "error": null})";
    const std::string at_limit = reply + std::string(reply_body_limit - reply.size(), ' ');
    const struct {
        const char* what;
        std::string answer;
        bool decoded;
    } cases[] = {
        {"at the limit", http_reply(200, at_limit), true},
        {"one byte past it", http_reply(200, at_limit + " "), false},
        {"a body that never ends", http_endless, false},
    };
    for (const auto& c : cases) {
        http_test_server server({c.answer});
        std::string logged;
        int code = -1;
        json_t* answer = call(server, nullptr, &logged, &code);
        EXPECT_EQ(answer != nullptr, c.decoded) << c.what << ": " << logged;
        json_decref(answer);
        EXPECT_EQ(log_messages(logged), c.decoded ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"HTTP request failed: reply body larger "
                                                                             "than 16 MiB"})
            << c.what;
        EXPECT_EQ(code, c.decoded ? 0 : int(CURLE_WRITE_ERROR)) << c.what;
    }
}

TEST_F(JsonRpcCall, NoServerFailsWithLibcurlsReason)
{
    int port = 0;
    {
        // This server exists just to obtain a port number. It is gone at the end of the block, so
        // nothing listens there when the call connects.
        http_test_server closed({});
        port = closed.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    int code = -1;
    json_t* reply = nullptr;
    const std::string logged = capture_stderr([&] { reply = json_rpc_call(handle, url.c_str(), nullptr, "{}", &code, false); });
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(code, int(CURLE_COULDNT_CONNECT));
    const std::vector<std::string> lines = log_messages(logged);
    ASSERT_EQ(lines.size(), 1u) << logged;
    EXPECT_EQ(lines[0].rfind("HTTP request failed: ", 0), 0u) << logged;
    // The message must go on after the prefix, but the reason is libcurl's own wording and so is
    // not compared.
    EXPECT_GT(lines[0].size(), std::strlen("HTTP request failed: "));
}

// The code tells a refusal from an attempt: a scheme that was tried would end in a connection or
// file result, not in CURLE_UNSUPPORTED_PROTOCOL.
TEST_F(JsonRpcCall, OnlyHttpAndHttpsAreSpoken)
{
    // A long-poll path may be a whole URL chosen by the server.
    for (const char* url : {"file:///etc/hostname", "dict://127.0.0.1:1/x", "ftp://127.0.0.1:1/"}) {
        int code = -1;
        json_t* reply = nullptr;
        // Runs as a long poll with credentials, the way a server-chosen URL would be used. The
        // failure is still logged; the silent case for long polls is the time-out.
        const std::string logged = capture_stderr([&] { reply = json_rpc_call(handle, url, "a:b", "{}", &code, true); });
        EXPECT_EQ(reply, nullptr) << url;
        EXPECT_EQ(code, int(CURLE_UNSUPPORTED_PROTOCOL)) << url;
        EXPECT_EQ(log_messages(logged).at(0).rfind("HTTP request failed: ", 0), 0u) << logged;
    }
}

// The value loses its surrounding blanks and is added at the top level of the reply, beside
// "result". A false result still counts as a successful call, so the caller gets the reply and can
// read why the share was refused.
TEST_F(JsonRpcCall, RejectReasonHeaderBecomesAStringMember)
{
    http_test_server server({http_reply(200, R"({"result": false, "error": null})", {"X-Reject-Reason:  high-hash "})});
    std::string logged;
    json_t* reply = call(server, nullptr, &logged);
    ASSERT_NE(reply, nullptr) << logged;
    EXPECT_TRUE(json_is_false(json_object_get(reply, "result")));
    EXPECT_STREQ(json_string_value(json_object_get(reply, "reject-reason")), "high-hash");
    json_decref(reply);
}

// Shows that json_rpc_call widens the body before decoding it: the bare number becomes a real, the
// same digits in quotes stay a string.
TEST_F(JsonRpcCall, BigIntegersOfAReplyDecodeAsReals)
{
    http_test_server server({http_reply(200, R"({"result": 3000000000, "error": null, "id": "3000000000"})")});
    std::string logged;
    json_t* reply = call(server, nullptr, &logged);
    ASSERT_NE(reply, nullptr) << logged;
    EXPECT_TRUE(json_is_real(json_object_get(reply, "result")));
    EXPECT_STREQ(json_string_value(json_object_get(reply, "id")), "3000000000");
    json_decref(reply);
}

TEST_F(JsonRpcCall, StratumHeaderSwitchesBeforeTheBodyIsLookedAt)
{
    // The body fails, yet the switch holds; the long-poll header of the same reply is not used.
    http_test_server server(
        {http_reply(200, "", {"x-stratum: Stratum+TCP://pool.example:3333", "X-Long-Polling: /lp"})});
    std::string logged;
    EXPECT_EQ(call(server, nullptr, &logged), nullptr);
    EXPECT_EQ(log_messages(logged), std::vector<std::string>{"Empty data received in json_rpc_call."});
    EXPECT_TRUE(stratum_active);
    EXPECT_FALSE(long_poll_active);
    // The queue hands over ownership of the URL, so the test frees it. Its spelling is the
    // server's, capitals included.
    char* url = static_cast<char*>(pop(3));
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "Stratum+TCP://pool.example:3333");
    std::free(url);
    // Queue 2 carries long-poll paths and must stay empty, since Stratum takes over from long
    // polling.
    EXPECT_EQ(pop(2, 50), nullptr);
}

// The scheme is matched whatever its case, and the URL is queued exactly as it was received.
TEST_F(JsonRpcCall, StratumHeaderSwitchesToStratumInsideTls)
{
    for (const char* url : {"stratum+ssl://pool.example:3334", "STRATUM+TLS://pool.example:3334"}) {
        // Cleared for each URL, because the switch made by the first one would otherwise satisfy
        // the check for the second.
        stratum_active = false;
        http_test_server server({http_reply(200, R"({"result": true})", {std::string("X-Stratum: ") + url})});
        std::string logged;
        json_t* reply = call(server, nullptr, &logged);
        EXPECT_NE(reply, nullptr) << url << ": " << logged;
        json_decref(reply);
        EXPECT_TRUE(stratum_active) << url;
        char* queued = static_cast<char*>(pop(3));
        ASSERT_NE(queued, nullptr) << url;
        EXPECT_STREQ(queued, url);
        std::free(queued);
    }
}

// The call itself succeeds in each row; just the switch is left out. The first three URLs fail on
// their scheme, which must be a known one followed by "://". The last URL is valid and is held
// back by stratum_enabled alone.
TEST_F(JsonRpcCall, StratumHeaderIsIgnoredForAnotherSchemeAndWithNoStratum)
{
    const struct {
        const char* what;
        const char* header;
        bool enabled;
    } cases[] = {
        {"http URL", "X-Stratum: http://pool.example:3333", true},
        {"scheme without slashes", "X-Stratum: stratum+tcp:pool.example:3333", true},
        {"unknown Stratum transport", "X-Stratum: stratum+udp://pool.example:3333", true},
        {"no-stratum", "X-Stratum: stratum+tcp://pool.example:3333", false},
    };
    for (const auto& c : cases) {
        stratum_enabled = c.enabled;
        http_test_server server({http_reply(200, R"({"result": true})", {c.header})});
        std::string logged;
        json_t* reply = call(server, nullptr, &logged);
        EXPECT_NE(reply, nullptr) << c.what << ": " << logged;
        json_decref(reply);
        EXPECT_FALSE(stratum_active) << c.what;
        EXPECT_EQ(pop(3, 50), nullptr) << c.what;
    }
}

TEST_F(JsonRpcCall, LongPollingHeaderStartsLongPollingOnlyWhenItCan)
{
    // The first row meets all the conditions, and each later row changes exactly one flag from it,
    // so a failing row names the condition that was not honoured.
    const struct {
        const char* what;
        bool active, enabled, getwork, stratum;
        bool starts;
    } cases[] = {
        {"all in use", false, true, true, false, true},
        {"already active", true, true, true, false, false},
        {"no-longpoll", false, false, true, false, false},
        {"no-getwork", false, true, false, false, false},
        {"stratum active", false, true, true, true, false},
    };
    for (const auto& c : cases) {
        // All four flags are set again for each row, because the call in the first row turns
        // long_poll_active on.
        long_poll_active = c.active;
        long_poll_enabled = c.enabled;
        getwork_enabled = c.getwork;
        stratum_active = c.stratum;
        http_test_server server({http_reply(200, R"({"result": true})", {"X-Long-Polling: /LP"})});
        std::string logged;
        json_decref(call(server, nullptr, &logged));
        // A flag that was already on stays on: in the second row active is true and starts is
        // false, so the flag is expected to be true although no path is queued.
        EXPECT_EQ(long_poll_active, c.active || c.starts) << c.what;
        char* path = static_cast<char*>(pop(2, c.starts ? 1000 : 50));
        if (c.starts) {
            ASSERT_NE(path, nullptr) << c.what;
            EXPECT_STREQ(path, "/LP");
        } else {
            EXPECT_EQ(path, nullptr) << c.what;
        }
        // free accepts null, so the rows without a path need no branch.
        std::free(path);
    }
}

// A frozen queue takes no more entries, so the path cannot be handed over. The flag must then be
// off again: left on, it would make later replies look as if long polling were already running,
// and it could not start.
TEST_F(JsonRpcCall, LongPollingStaysOffWhenNoThreadTakesThePath)
{
    queue_freeze(queue(2));
    http_test_server server({http_reply(200, R"({"result": true})", {"X-Long-Polling: /LP"})});
    std::string logged;
    json_decref(call(server, nullptr, &logged));
    EXPECT_FALSE(long_poll_active);
}

// The server accepts the request and holds it without an answer. For a long poll that is an
// ordinary end, so nothing is logged and the caller recognises it by the code alone.
TEST_F(JsonRpcCall, LongPollTimeOutIsSilentWithCode28)
{
    opt.timeout = 1;
    http_test_server server({http_hold});
    std::string logged;
    int code = -1;
    EXPECT_EQ(call(server, nullptr, &logged, &code, true), nullptr);
    EXPECT_EQ(code, int(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(logged, "");
}

// With the dump on, stderr holds both libcurl's trace, with ">" for what was sent and "<" for what
// came in, and the logged request and response texts. The credentials must not appear in either,
// whether encoded or plain.
TEST_F(JsonRpcCall, ProtocolDumpShowsTheExchangeButNotTheCredentials)
{
    opt.protocol_dump = true;
    http_test_server server({http_reply(200, R"({"result": {"a": 1}, "error": null})")});
    std::string logged;
    json_t* reply = call(server, "alice:secret", &logged);
    ASSERT_NE(reply, nullptr) << logged;
    json_decref(reply);
    EXPECT_EQ(logged.find("YWxpY2U6c2VjcmV0"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\n> POST / HTTP/1.1\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\r\nAuthorization: Basic [masked]\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("\r\nUser-Agent: veltrum/2.4-vdl\r\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("< HTTP/1.1 200 OK\r\n"), std::string::npos) << logged;
    // The request ends in its own line break and the log call adds another newline, hence
    // "\r\n\n".
    EXPECT_NE(logged.find("] JSON protocol request:\n{\"method\": \"getwork\", \"params\": [], \"id\":0}\r\n\n"),
              std::string::npos)
        << logged;
    // The response is printed from the decoded value, not from the received bytes, so the one-line
    // body comes out indented with its members in their original order.
    EXPECT_NE(logged.find("] JSON protocol response:\n{\n   \"result\": {\n      \"a\": 1\n   },\n   \"error\": null\n}\n"),
              std::string::npos)
        << logged;
}

// The header name must match as a whole but in any case: the lower-case authorization line is
// masked, while X-Authorization-Note is kept. The scheme word stays readable and just the part
// after it is replaced.
TEST(Trace, MasksOnlyTheCredentialsOfAuthorizationLines)
{
    char block[] = "POST / HTTP/1.1\r\nHost: h\r\nauthorization: Basic c2VjcmV0\r\n"
                   "Proxy-Authorization: Basic cHJveHk=\r\nX-Authorization-Note: kept\r\n\r\n";
    const std::string out =
        capture_stderr([&] { trace_without_secrets(nullptr, CURLINFO_HEADER_OUT, block, std::strlen(block), nullptr); });
    EXPECT_EQ(out, "> POST / HTTP/1.1\r\nHost: h\r\nauthorization: Basic [masked]\r\n"
                   "Proxy-Authorization: Basic [masked]\r\nX-Authorization-Note: kept\r\n\r\n");
    char text[] = "Connected to h\n";
    EXPECT_EQ(capture_stderr([&] { trace_without_secrets(nullptr, CURLINFO_TEXT, text, std::strlen(text), nullptr); }),
              "* Connected to h\n");
    // What the server sent is shown as it came, but for controls that would drive the terminal.
    char received[] = "HTTP/1.1 200 OK\r\nX-Reject-Reason: \x1b[2Jgone\r\n\r\n";
    // The escape byte is printed as the four characters \x1b, so the terminal does not act on it,
    // while the line breaks pass through unchanged.
    EXPECT_EQ(
        capture_stderr([&] { trace_without_secrets(nullptr, CURLINFO_HEADER_IN, received, std::strlen(received), nullptr); }),
        "< HTTP/1.1 200 OK\r\nX-Reject-Reason: \\x1b[2Jgone\r\n\r\n");
    char data[] = "{\"result\": true}";
    // Body data gives no trace output; the protocol dump logs the request and the response in
    // messages of their own.
    EXPECT_EQ(capture_stderr([&] { trace_without_secrets(nullptr, CURLINFO_DATA_IN, data, std::strlen(data), nullptr); }),
              "");
}
