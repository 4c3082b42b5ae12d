#!/usr/bin/env bash
# Installs the packages that are missing, builds the server and runs it in
# console mode with its default data folder ($XDG_DATA_HOME/korvelandine,
# by default ~/.local/share/korvelandine). A new data folder shares your
# Pictures, Music and Videos folders (XDG user folders).
#
# The server runs inside a private network namespace (scripts/in-netns.sh):
# it can be reached from inside it only, and nothing it sends leaves the
# machine. Arguments go to the program (for example --dev).
# Stop it with any key (when started from a terminal) or Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh --target korvelandine
exec ./scripts/in-netns.sh build/bin/korvelandine --program "$@"
