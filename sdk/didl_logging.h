#pragma once
// Whether the UPnP server logs the DIDL-Lite results it sends
// (general/logging "didl"). A process-wide flag rather than a field of the
// running UPnP server, so that the configuration watcher can set it at any
// time, also while the servers start or stop. Any thread.
bool didl_logging_enabled();
void set_didl_logging(bool enabled);
