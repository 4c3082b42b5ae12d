#pragma once
// What a service tells the service manager that started it, and how it
// knows that one did.
//
// Linux form of the service status reports: the systemd notification
// protocol, written by hand (no libsystemd): one datagram of "KEY=value"
// lines to the AF_UNIX socket named by $NOTIFY_SOCKET (a path, or an
// abstract name written with a leading "@"). The server sends "STATUS=..."
// while it starts, "READY=1" once it runs, "STOPPING=1" when it stops; the
// final state is its exit status. Without $NOTIFY_SOCKET (the local service
// table, a unit of another type) nothing is sent.
//
// Any thread; nothing throws.
#include <string>

namespace platform {

// The variable that the local service table sets, for the program it
// starts, to the service's name.
inline constexpr const char* service_name_variable = "KORVELANDINE_SERVICE";

// True when a service manager started this process: systemd (it sets
// $INVOCATION_ID, and $NOTIFY_SOCKET for a notify unit) or the local service
// table ($KORVELANDINE_SERVICE). A program started from a shell is not a
// service, as a Windows program started from a console could not connect
// to the service dispatcher.
bool started_by_service_manager();

// Sends `state` (lines "KEY=value", "\n" between them) in one datagram to
// $NOTIFY_SOCKET. False when there is no such socket or the send failed.
bool notify_service_manager(const std::string& state);

}  // namespace platform
