/*
 * Keeps a peer's address, host and port, resolving the host only when asked and formatting all
 * three for messages.
 */
#include "runtime/ippeerinfo.h"

#include "runtime/estream.h"

namespace pt {

ipaddress ippeerinfo::get_ip() {
    if (ip_ == ipnone && !host_.empty()) {
        // The result is kept in ip_, so the host is looked up once and later calls return that
        // address.
        ip_ = phostbyname(host_.c_str());
        if (ip_ == ipnone) throw new estream(nullptr, 2, "Host not found [" + host_ + "]");
    }
    return ip_;
}

string ippeerinfo::asstring(bool showport) const {
    string s;
    if (!host_.empty())
        s = host_;
    else if (ip_ == ipany)
        s = "*";
    else if (ip_ == ipnone)
        s = "-";
    else
        s = iptostring(ip_);
    if (showport && port_ != 0) s += ":" + itostring(port_);
    return s;
}

void ippeerinfo::clear() {
    ip_ = ipnone;
    host_.finalize();
    port_ = 0;
}

}  // namespace pt
