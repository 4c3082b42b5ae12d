#pragma once
// pt::infile: buffered input stream of a file.
//
// The file is opened read-only, close-on-exec (so that transcoders and other
// children never inherit it), with a sequential-read hint to the kernel.
// Opening a missing file raises 2 "No such file or directory [<path>]", an
// unreadable one 13 "Access denied [<path>]"; other failures "Couldn't open".
// The stream closes itself when destroyed.
#include "runtime/instm.h"

namespace pt {

class infile : public instm {
public:
    infile();
    explicit infile(const string& filename);
    ~infile() override;

    int classid() override;
    string get_streamname() override;

    // Closes the stream and names the file to read.
    void set_filename(const string& filename);
    const string& get_filename() const { return filename_; }

protected:
    void doopen() override;
    void doclose() override;

private:
    string filename_;
};

}  // namespace pt
