#include "controller/release_notice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/message_box.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/product.h"

release_notice::release_notice(const std::string& installer_path) : path_(installer_path) {}

std::string release_notice::default_path() {
    return configuration::instance().app_data_folder() + product_file_name + "-setup.exe";
}

std::string release_notice::message(const std::string& installer_path) {
    return std::string("A new release of ") + product_name + " has been downloaded to " + installer_path +
           ". It is not installed automatically.";
}

bool release_notice::current(identity& id) const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void release_notice::forget_stale() {
    // A missing file is no error. Only a file that could not be removed is
    // remembered as already told: checking after a successful removal would
    // take a release written in the meantime for the stale one.
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return;
    identity id;
    if (current(id)) {
        told_ = id;
        told_any_ = true;
    }
}

bool release_notice::check() {
    identity id;
    if (!current(id)) return false;
    if (told_any_ && id == told_) return false;
    // The update checker writes a temporary file and renames it into
    // place, so a file found here is complete.
    told_ = id;
    told_any_ = true;
    LOG_INFO << "New release downloaded: " << path_ << " (not run: the controller never runs downloaded programs)";
    platform::message_box(message(path_), product_name, platform::message_box_info);
    return true;
}
