/*
 * Gives tests a PEM certificate as a string and a scratch directory whose life is tied to an
 * object: the constructor creates it, write() fills it and the destructor deletes the tree.
 */
#include "tests/unit/net/ca_file_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

const std::string test_certificate_pem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBizCCATGgAwIBAgIUFu1Ju357XnICEjqWupZ1TlF5OsgwCgYIKoZIzj0EAwIw\n"
    "GjEYMBYGA1UEAwwPdG9sbGFyZC10ZXN0LWNhMCAXDTI3MDEwNDA4NDEzNFoYDzIx\n"
    "MjYxMjExMDg0MTM0WjAaMRgwFgYDVQQDDA90b2xsYXJkLXRlc3QtY2EwWTATBgcq\n"
    "hkjOPQIBBggqhkjOPQMBBwNCAAQT91TuiP4YY32VC1GFhl47cP5uui5YGEw1OpEY\n"
    "2gWCE4sdwdn/pvXKtkDGmk0hvt1JApn7JQXxFk8322W6KlLJo1MwUTAdBgNVHQ4E\n"
    "FgQUyU0e86sFKFmquc3DbK3yanp+8XcwHwYDVR0jBBgwFoAUyU0e86sFKFmquc3D\n"
    "bK3yanp+8XcwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiB1LUmf\n"
    "szRNrZJ6E9Vkv49uLx+5/fXsDHRAgEUN7ADTqgIhAJSRQSsdgXQaCgYLJG+uszS6\n"
    "CTt27W7a4DtLJxr/HNRk\n"
    "-----END CERTIFICATE-----\n";

temporary_folder::temporary_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tollard-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and
    // path_ is copied after the call.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

temporary_folder::~temporary_folder()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string temporary_folder::write(const std::string& name, const std::string& text)
{
    const std::string file = path_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}
