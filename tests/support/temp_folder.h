#pragma once
// A private temporary folder for one test, removed with everything in it when
// the test ends. It also points KORVELANDINE_APPDATA at itself, so that the
// code under test keeps its data folder inside it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kr_test {

class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    // The folder, with a trailing "/".
    const std::string& path() const { return path_; }
    // path() + name.
    std::string file(const std::string& name) const { return path_ + name; }
    // Writes a file below the folder (creating missing folders) and returns its path.
    std::string write_file(const std::string& name, const std::string& content) const;
    // Reads a whole file; empty when it cannot be read.
    static std::string read_file(const std::string& path);
    // The names in a folder ("." and ".." left out), sorted; none when it
    // cannot be read.
    static std::vector<std::string> entries(const std::string& folder);

private:
    std::string path_;
    std::string old_appdata_;
    bool had_appdata_ = false;
};

// A test fixture that owns a temp_folder.
class temp_folder_test : public ::testing::Test {
protected:
    temp_folder tmp;
};

}  // namespace kr_test
