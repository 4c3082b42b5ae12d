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
void first_run(bool silent);
