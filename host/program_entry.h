#pragma once
// The entry of the server program (main calls it): the start log, the
// command line, and the run mode carried out.
//
//   mode                exit status
//   help / bad options  1 (usage printed)
//   version             0 ("major.minor.build" printed)
//   install-auto/-manual 0 / 1 ("Service successfully installed" /
//                       "Could not install service" unless silent)
//   uninstall           0 / 1 ("Service successfully uninstalled" /
//                       "Could not uninstall service" unless silent)
//   first-run           0
//   program, service    1 at once when another server holds the
//                       single-instance event "Global\Korvelandine", or (in
//                       program mode) when the service runs: nothing is
//                       logged, program mode says so on standard error
//                       (console_messages.h); 1 when the data folder or the
//                       application data folder cannot be written: "Cannot
//                       write to the data folder <folder>: <reason>" on
//                       standard error and, fatal, in the start log; service
//                       mode started by no service manager: fatal "Could
//                       not start as a service. Error=1063", 1; otherwise
//                       the result of service_main: 0 after an orderly stop,
//                       1 after a failed start.
//
// Stop signals (SIGTERM, SIGINT, SIGHUP) are blocked before anything else
// runs (main's first constructor, and again here), so a stop request that
// comes while the program starts is kept for the stop-signal thread of the
// server modes; the other modes unblock them and end the default way.
//
// The start log, "korvelandine_start.log" in the application data folder
// (which is created first), takes every line until the configured log is
// opened. The service uses /var/lib/korvelandine/ as its application data
// folder when it runs as root or under systemd (which then makes the state
// folder); a service of an ordinary user (the local service table) keeps
// that user's data folder. $KORVELANDINE_APPDATA overrides both.
//
// Install: the service "korvelandine", display name "Korvelandine UPNP
// server", command line "\"<this program>\" --service", started with the
// system for install-auto, restarted one minute after each failure (the
// failure count resets after a day). A service of that name is removed
// first (and its program given up to 30 s to end), so an install can be
// repeated.
int korvelandine_main(int argc, char** argv);
