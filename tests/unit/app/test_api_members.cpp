#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "api/api_settings.h"
#include "app/config_file.h"
#include "app/options.h"
#include "tests/unit/app/option_fixture.h"

namespace {

void load(const char* text)
{
    json_error_t error;
    json_t* root = json_loads(text, 0, &error);
    ASSERT_NE(root, nullptr) << text;
    config_file_loader(root, "tollard", "test.json", option_switch);
    json_decref(root);
}

}  // namespace

class ApiMembers : public option_test {
protected:
    void SetUp() override
    {
        option_test::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(ApiMembers, ListenAndTokenAreTakenFromTheFile)
{
    const struct {
        const char* json;
        std::string host;
        bool ipv6;
        int port;
    } cases[] = {
        {R"({"api-listen": "127.0.0.1:4028"})", "127.0.0.1", false, 4028},
        {R"({"api-listen": "[::1]:0"})", "::1", true, 0},
        {R"({"api-listen": "rig-7.example:65535"})", "rig-7.example", false, 65535},
        {R"({"api-listen": "0.0.0.0:8080", "api-token": "s3cr3t-T0ken"})", "0.0.0.0", false, 8080},
    };
    for (const auto& c : cases) {
        api_config = api_settings{};
        load(c.json);
        EXPECT_TRUE(api_config.enabled) << c.json;
        EXPECT_EQ(api_config.listen.host, c.host) << c.json;
        EXPECT_EQ(api_config.listen.ipv6, c.ipv6) << c.json;
        EXPECT_EQ(api_config.listen.port, c.port) << c.json;
    }
    EXPECT_EQ(api_config.token, "s3cr3t-T0ken");

    api_config = api_settings{};
    load(R"({"threads": "2"})");
    EXPECT_FALSE(api_config.enabled);  // absent: no server
}

TEST_F(ApiMembers, BadValuesGetTheFilesErrorForm)
{
    const struct {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"api-listen": 4028})", "api-listen"},
        {R"({"api-listen": true})", "api-listen"},
        {R"({"api-listen": "127.0.0.1"})", "api-listen"},
        {R"({"api-listen": "127.0.0.1:65536"})", "api-listen"},
        {R"({"api-listen": "127.0.0.1:-1"})", "api-listen"},
        {R"({"api-listen": "127.0.0.1:80x"})", "api-listen"},
        {R"({"api-listen": "::1:80"})", "api-listen"},
        {R"({"api-listen": "[::1]80"})", "api-listen"},
        {R"({"api-listen": "[nonsense]:80"})", "api-listen"},
        {R"({"api-listen": "300.1.1.1:80"})", "api-listen"},
        {R"({"api-listen": "host name:80"})", "api-listen"},
        {R"({"api-listen": ":80"})", "api-listen"},
        {R"({"api-token": 12345})", "api-token"},
        {R"({"api-token": ""})", "api-token"},
        {R"({"api-token": "with space"})", "api-token"},
        {R"({"api-token": "line\nfeed"})", "api-token"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(load(c.json), ::testing::ExitedWithCode(1),
                    exactly("tollard: invalid argument for option '" + std::string(c.key) + "'\n"))
            << c.json;
}
