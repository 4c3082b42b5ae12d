/*
 * Opens the named file as a read-only descriptor in handle_, which the inherited raw read uses,
 * and closes it again; set_filename and the destructor close first.
 */
#include "runtime/infile.h"

#include <fcntl.h>
#include <unistd.h>

namespace pt {

infile::infile() : instm(-1) {}

infile::infile(const string& filename) : instm(-1), filename_(filename) {}

infile::~infile() { close(); }

int infile::classid() { return 0x101; }

string infile::get_streamname() { return filename_; }

void infile::set_filename(const string& filename) {
    close();
    filename_ = filename;
}

void infile::doopen() {
    int fd;
    do {
        fd = ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error(uerrno(), "Couldn't open");
    // handle_ is set only after a successful open, since error raises before it.
    handle_ = fd;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void infile::doclose() {
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

}  // namespace pt
