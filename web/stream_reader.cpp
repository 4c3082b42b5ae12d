/*
 * The backend is chosen once, in the constructor: either a local file reader, or an HTTP query
 * that stops after the answer's head and whose open stream is then read. Every other method
 * forwards to whichever one exists; the remote side only counts the bytes it has read.
 */
#include "web/stream_reader.h"

#include "http/http_query.h"
#include "runtime/estream.h"
#include "runtime/ipstream.h"
#include "utils/str_utils.h"

stream_reader::stream_reader(const std::string& name) : name_(name) {
    if (!is_remote_name(name)) {
        file_ = std::make_unique<platform::local_file_reader>(name);
        return;
    }
    remote_ = std::make_unique<http_query>(name);
    remote_->set_headers_only(true);
    // When this is false, read returns 0 at once, which the engine takes as no data.
    remote_ok_ = remote_->perform(true, 0) && remote_->succeeded() && remote_->stream() != nullptr;
}

stream_reader::~stream_reader() = default;

bool stream_reader::is_remote_name(const std::string& name) {
    const std::string lower = str_utils::to_lower(name.substr(0, 8));
    return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

int stream_reader::read(void* buffer, int count) {
    if (count <= 0) return 0;
    if (file_) return file_->read(buffer, count);
    if (!remote_ok_) return 0;
    try {
        const int n = remote_->stream()->read(buffer, count);
        if (n > 0) remote_position_ += n;
        // A negative count from the stream becomes 0 here; only a thrown stream error reports -1.
        return n < 0 ? 0 : n;
    } catch (pt::estream* e) {
        // The stream error is thrown as a pointer, so this catch owns it and has to delete it.
        delete e;  // a broken connection or a time-out
        return -1;
    }
}

bool stream_reader::seek(int64_t position, bool relative) { return file_ ? file_->seek(position, relative) : false; }

int64_t stream_reader::get_size() { return file_ ? file_->get_size() : 0; }

// For a remote stream, this is the total of bytes read so far.
int64_t stream_reader::get_position() { return file_ ? file_->get_position() : remote_position_; }

void stream_reader::interrupt() {
    if (remote_) remote_->interrupt();
}
