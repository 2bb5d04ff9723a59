// The CA file check: what start-up refuses before any connection is tried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "net/ca_file.h"
#include "tests/unit/net/ca_file_fixture.h"

namespace {

const std::string second_block = test_certificate_pem.substr(0, test_certificate_pem.size() - 100) + "\n";

}  // namespace

TEST(CaText, OnlyWholeCertificatesPass)
{
    const std::string body = test_certificate_pem.substr(28, test_certificate_pem.size() - 28 - 26);
    const struct {
        const char* what;
        std::string text;
        const char* problem;  // null: passes
    } cases[] = {
        {"one certificate", test_certificate_pem, nullptr},
        {"a bundle with comments and another kind of block",
         "# Issuer: test\n" + test_certificate_pem + "-----BEGIN X509 CRL-----\n!!\n-----END X509 CRL-----\n" +
             test_certificate_pem,
         nullptr},
        {"the trusted form", "-----BEGIN TRUSTED CERTIFICATE-----" + body + "-----END TRUSTED CERTIFICATE-----\n",
         nullptr},
        {"empty", "", "is empty"},
        {"white space only", " \n\t\r\n", "is empty"},
        {"garbage", "this is not a certificate\n", "holds no PEM certificate"},
        {"a key only", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", "holds no PEM certificate"},
        {"cut short", test_certificate_pem.substr(0, 200), "holds a damaged certificate (number 1)"},
        {"a line missing", test_certificate_pem.substr(0, 92) + test_certificate_pem.substr(157),
         "holds a damaged certificate (number 1)"},
        {"a character that is no base64", "-----BEGIN CERTIFICATE-----" + body.substr(0, 40) + "*" + body.substr(41) +
                                              "-----END CERTIFICATE-----\n",
         "holds a damaged certificate (number 1)"},
        {"the second of two damaged", test_certificate_pem + second_block, "holds a damaged certificate (number 2)"},
        {"end label of another kind", "-----BEGIN CERTIFICATE-----" + body + "-----END X509 CRL-----\n",
         "holds a damaged certificate (number 1)"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(ca_text_check(c.text, &problem), c.problem == nullptr) << c.what;
        EXPECT_EQ(problem, c.problem ? c.problem : "") << c.what;
    }
}

TEST(CaFile, ReadsTheFileAndSaysWhyItCannotServe)
{
    temporary_folder folder;
    const std::string good = folder.write("good.pem", test_certificate_pem);
    const std::string empty = folder.write("empty.pem", "");
    const std::string big = folder.write("big.pem", std::string(ca_file_size_limit + 1, ' '));
    const struct {
        std::string path;
        const char* problem;
    } cases[] = {
        {good, nullptr},
        {folder.path() + "/missing.pem", "cannot be read: No such file or directory"},
        {empty, "is empty"},
        {folder.path(), "cannot be read: Is a directory"},
        {big, "is larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(ca_file_check(c.path.c_str(), &problem), c.problem == nullptr) << c.path;
        EXPECT_EQ(problem, c.problem ? c.problem : "") << c.path;
    }
    // The system's own bundle, where there is one, is what a user names most often.
    const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";
    std::string problem;
    if (access(system_bundle, R_OK) == 0) EXPECT_TRUE(ca_file_check(system_bundle, &problem)) << problem;
}
