// A real CA certificate (self-signed, EC P-256) and a temporary folder for files of a test.
#pragma once

#include <string>

extern const std::string test_certificate_pem;

// A new folder under the temporary directory, removed with what it holds when the object goes.
class temporary_folder {
public:
    temporary_folder();
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    const std::string& path() const { return path_; }
    // Writes text to a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& text);

private:
    std::string path_;
};
