#pragma once
// file_presence: file_exists for many paths in a row. The folder of a path
// is opened (O_PATH) and kept open while the next paths are of the same
// folder, and each of their names is looked up in it alone: the folders of
// a path are walked once for all its files, not once per file. The answer
// for each path is file_exists's: an existing path that is not a folder
// (links followed), the path read up to a first NUL byte as the system
// reads it. Paths of one folder asked one after another make it cheap; any
// order gives the same answers.
//
// One thread; the open folder is closed when the object goes, or when a
// path of another folder is asked.
#include <string>
#include <string_view>

class file_presence {
public:
    file_presence() = default;
    ~file_presence();
    file_presence(const file_presence&) = delete;
    file_presence& operator=(const file_presence&) = delete;

    bool exists(const std::string& path);

private:
    std::string folder_;  // of the open descriptor, with its trailing "/"
    int fd_ = -1;
    bool opened_ = false;  // folder_ was tried (fd_ -1: it could not be opened)
};
