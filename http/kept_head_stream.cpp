#include "http/kept_head_stream.h"

#include <algorithm>
#include <cstring>

kept_head_stream::kept_head_stream(const std::string& bytes)
    : pt::instm(static_cast<int>(std::min<std::size_t>(bytes.size() + 1, 4096))), bytes_(bytes) {
    open();
}

kept_head_stream::~kept_head_stream() { close(); }

int kept_head_stream::dorawread(char* buf, int count) {
    const std::size_t n = std::min(bytes_.size() - pos_, static_cast<std::size_t>(count));
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
}
