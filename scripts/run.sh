#!/usr/bin/env bash
# Installs the packages that are missing, builds the server and starts it in
# console mode on your network, with its default data folder
# ($XDG_DATA_HOME/korvelandine, by default ~/.local/share/korvelandine). A new
# data folder shares your Pictures, Music and Videos folders (XDG user
# folders). TVs, consoles and players on your network find it by SSDP.
# Arguments go to the program (for example --dev).
# Stop it with Ctrl-C, or any key when started from a terminal.
#
# Developers: this command announces the server on the network it runs in.
# On the project's machines run it only inside a private network namespace:
#   scripts/in-netns.sh scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --target korvelandine
exec build/bin/korvelandine --program "$@"
