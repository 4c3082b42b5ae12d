/*
 * Builds the address part; the socket handle starts at -1 until set_handle.
 */
#include "runtime/ipbindinfo.h"

namespace pt {

ipbindinfo::ipbindinfo(ipaddress ip, const string& host, int port) : ippeerinfo(ip, host, port) {}

ipbindinfo::~ipbindinfo() = default;

}  // namespace pt
