#pragma once
// The first run of a new installation ("--first-run"): the configuration is
// completed with its first-run defaults and saved, the media database is
// created with the default shares.
//
// The settings that the Windows installation wrote for outside tools (the
// ffdshow whitelist, VirtualDubMod's welcome flags) belong to programs that
// do not exist on Linux; those steps are reported as not applicable (log,
// and standard output unless silent). Nothing on Linux is a Windows Home
// Server, so the control interface's address list is never widened.
//
// False when the completed settings could not be saved (a full disk, a
// folder the program may not write): standard error and the log say why,
// and the installation is not ready (the program exits with 1).
bool first_run(bool silent);
