#!/usr/bin/env bash
# Side by side: our MediaServer and MiniDLNA (Debian's minidlna, a peer that
# does the same job) on the same generated library, in one private network
# namespace, driven with the same requests by wrk.
#
#   bench/compare/side_by_side.sh
#
# Prints, for each request kind, the requests per second of both servers
# (median of KR_BENCH_RUNS runs of KR_BENCH_SECONDS seconds, 8 connections),
# their ratio (ours / peer) and the server CPU per request of both (user +
# system time of the process over the run, divided by its requests; the
# figure that other loads on the machine disturb least); then the RSS of
# both after the scan, right after the load and once idle again, the full
# scan and rescan times, and the download rate of the 1 GiB file. With
# KR_SERVER_BIN_BASE a second build of ours (the build before a change)
# runs beside them on the same library, in the same minutes: each request
# kind then has a second line, "base", with that build's figures and their
# ratios to the peer's.
#
# Request kinds: a folder of 1000 pictures (first and last page of 100), the
# month (by date taken) that holds the same 1000 pictures, an artist's
# album of 10 and one of 100 tracks, the Artists level (its first 10, and
# all of it), the root, one item's metadata, the device and
# ContentDirectory descriptions; with KR_BENCH_HUGE=1 also an
# album of 60 000 tracks (hard links of one tagged file; first and last
# page), for which the library is a copy of hard links with that album more
# (made once, the scans then take minutes).
#
# Outside the namespace it installs what is missing (minidlna, wrk; as
# root, without starting the packaged service), builds the server and the
# library maker (build/, or KR_BUILD), and makes the library once into
# KR_BENCH_CACHE (default /var/tmp/korvelandine-bench); then it runs itself
# again inside scripts/in-netns.sh, where both servers run on loopback only.
#
# Settings (environment): KR_BENCH_SECONDS (5), KR_BENCH_RUNS (3),
# KR_BENCH_CONNECTIONS (8), KR_BENCH_KEEP=1 keeps the run folder,
# KR_SERVER_BIN the program of another build of ours (in a folder that
# holds its data files, as build/bin does), to compare an older build,
# KR_SERVER_BIN_BASE the program of a build to run beside it (see above),
# KR_BENCH_ONLY an extended regular expression: only the request kinds
# whose names match it are loaded,
# KR_BENCH_HUGE=1 (see above), KR_BENCH_IDLE_SECONDS (30) the wait before
# the idle RSS, KR_BENCH_SERVER_CPUS (0-3) and KR_BENCH_LOAD_CPUS (4-5) the
# cores the two servers and wrk are pinned to.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KR_BUILD:-$root/build}
cache=${KR_BENCH_CACHE:-/var/tmp/korvelandine-bench}
library=$cache/library
[ "${KR_BENCH_HUGE:-}" = "1" ] && library=$cache/library-huge
seconds=${KR_BENCH_SECONDS:-5}
runs=${KR_BENCH_RUNS:-3}
connections=${KR_BENCH_CONNECTIONS:-8}
here=$root/bench/compare
server_bin=${KR_SERVER_BIN:-$build/bin/korvelandine}
base_bin=${KR_SERVER_BIN_BASE:-}
idle_seconds=${KR_BENCH_IDLE_SECONDS:-30}
server_cpus=${KR_BENCH_SERVER_CPUS:-0-3}
load_cpus=${KR_BENCH_LOAD_CPUS:-4-5}

if [ "${KORVELANDINE_NETNS:-}" != "1" ]; then
  missing=()
  command -v minidlnad >/dev/null || missing+=(minidlna)
  command -v wrk >/dev/null || missing+=(wrk)
  command -v ffmpeg >/dev/null || missing+=(ffmpeg)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]}"
    # The packaged minidlna service must not start on the host's network:
    # the standard Debian guard against service starts during an install.
    guard=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
      chmod 755 /usr/sbin/policy-rc.d
      guard=1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    [ -n "$guard" ] && rm -f /usr/sbin/policy-rc.d
  fi
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_BUILD_BENCH=ON >/dev/null
  elif ! grep -q '^KR_BUILD_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake "$build" -DKR_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j8 --target korvelandine bench_compare >/dev/null
  if [ ! -f "$cache/library/complete.v2" ]; then
    echo "Making the library in $cache/library (once)"
    "$build/bin/bench_compare" "$cache/library"
  fi
  if [ ! -f "$library/complete.v2" ]; then
    echo "Making the library with the album of 60 000 tracks in $library (once)"
    "$build/bin/bench_compare" --huge "$cache/library" "$library"
  fi
  exec "$root/scripts/in-netns.sh" "$0" "$@"
fi

# --- inside the namespace -------------------------------------------------

work=$(mktemp -d /tmp/kr-side-by-side-XXXXXX)
ours_pid=""
base_pid=""
peer_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null
  [ -n "$base_pid" ] && kill "$base_pid" 2>/dev/null && wait "$base_pid" 2>/dev/null
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
  if [ "${KR_BENCH_KEEP:-}" = "1" ]; then echo "run folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# utime + stime of a process in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# Waits until the file holds a line matching the pattern; fails after a
# generous limit so that a broken server does not hang the run.
wait_for_line() {
  local file=$1 pattern=$2 limit=${3:-600}
  local deadline=$(($(date +%s) + limit))
  until [ -f "$file" ] && grep -qE "$pattern" "$file"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "timed out waiting for \"$pattern\" in $file" >&2
      return 1
    fi
    sleep 0.02
  done
}

# --- our server (and the base build beside it) ------------------------------
# Each build in a folder of its own under the run folder: home, data folder
# and lock folder (the machine may run other instances elsewhere).
prepare_build() {  # name
  mkdir -p "$work/$1/home/.config" "$work/$1/appdata" "$work/$1/lock"
  cat >"$work/$1/home/.config/user-dirs.dirs" <<EOF
XDG_MUSIC_DIR="$library/music"
XDG_PICTURES_DIR="$library/photos"
XDG_VIDEOS_DIR="$library/videos"
EOF
}
start_build() {  # name program; sets <name>_pid
  HOME=$work/$1/home XDG_CONFIG_HOME=$work/$1/home/.config KORVELANDINE_APPDATA=$work/$1/appdata \
    KORVELANDINE_LOCK_DIR=$work/$1/lock \
    taskset -c "$server_cpus" "$2" --program </dev/null >"$work/$1/stdout.txt" 2>&1 &
  printf -v "$1_pid" %s "$!"
}
stop_build() {  # name
  local var="$1_pid"
  kill "${!var}"
  wait "${!var}" || true
  printf -v "$1_pid" %s ""
}
# The main log (the start log beside it ends once the server is up).
build_log() { [ -f "$work/$1/appdata/korvelandine/korvelandine.log" ] && echo "$work/$1/appdata/korvelandine/korvelandine.log"; }
# Starts a build and waits until its full scan has completed.
scan_build() {  # name program
  start_build "$1" "$2"
  until [ -n "$(build_log "$1")" ]; do sleep 0.01; done
  wait_for_line "$(build_log "$1")" "Crawling completed \("
}
prepare_build ours
[ -n "$base_bin" ] && prepare_build base
start_ours() { start_build ours "$server_bin"; }
stop_ours() { stop_build ours; }
ours_log() { build_log ours; }

# --- MiniDLNA ---------------------------------------------------------------
peer_dir=$work/minidlna
mkdir -p "$peer_dir/db" "$peer_dir/log"
peer_port=8200
cat >"$peer_dir/minidlna.conf" <<EOF
port=$peer_port
network_interface=lo
media_dir=A,$library/music
media_dir=P,$library/photos
media_dir=V,$library/videos
db_dir=$peer_dir/db
log_dir=$peer_dir/log
friendly_name=MiniDLNA bench
inotify=yes
enable_tivo=no
notify_interval=900
log_level=general,artwork,database,inotify,metadata,http,ssdp,tivo=warn,scanner=info
EOF
start_peer() {
  taskset -c "$server_cpus" minidlnad -f "$peer_dir/minidlna.conf" -P "$peer_dir/minidlna.pid" -S "$@" \
    </dev/null >"$peer_dir/stdout.txt" 2>&1 &
  peer_pid=$!
}
stop_peer() {
  kill "$peer_pid"
  wait "$peer_pid" || true
  peer_pid=""
}
peer_log=$peer_dir/log/minidlna.log
# The peer scans in a child process, which ends after the playlists (a full
# scan) or after its last line (a rescan).
wait_peer_scan() {
  wait_for_line "$peer_log" "Finished parsing playlists|Rescan completed"
  while pgrep -P "$peer_pid" >/dev/null; do sleep 0.02; done
}

# --- scans --------------------------------------------------------------------
if [ "${KR_BENCH_HUGE:-}" = "1" ]; then
  echo "Full scan of $library (65 100 MP3, 1000 JPEG, 51 MP4)"
else
  echo "Full scan of $library (5100 MP3, 1000 JPEG, 51 MP4)"
fi
t0=$(now)
scan_build ours "$server_bin"
ours_scan=$(elapsed "$t0" "$(now)")
if [ -n "$base_bin" ]; then
  scan_build base "$base_bin"
fi
t0=$(now)
start_peer
wait_peer_scan
peer_scan=$(elapsed "$t0" "$(now)")
sleep 1  # let both settle (the peer's scanner process ends, our crawler idles)

# The first port named in the log that serves the device description (the
# log names the web interface's port too).
upnp_port() {  # log file
  local p
  for p in $(grep -oE "127\.0\.0\.1:[0-9]+|port [0-9]+" "$1" | grep -oE "[0-9]+$" | awk '!seen[$0]++'); do
    if curl -sf -o /dev/null "http://127.0.0.1:$p/description.xml"; then echo "$p"; return; fi
  done
}
ours_port=$(upnp_port "$(ours_log)")
if [ -z "$ours_port" ]; then
  for p in $(seq 5000 5999); do
    if curl -sf -o /dev/null "http://127.0.0.1:$p/description.xml"; then ours_port=$p; break; fi
  done
fi
[ -n "$base_bin" ] && base_port=$(upnp_port "$(build_log base)")
ours_rss_scan=$(rss_mb "$ours_pid")
peer_rss_scan=$(rss_mb "$peer_pid")

eval "$(python3 "$here/upnp_probe.py" ids OURS "http://127.0.0.1:$ours_port/description.xml")"
eval "$(python3 "$here/upnp_probe.py" ids PEER "http://127.0.0.1:$peer_port/rootDesc.xml")"
[ -n "$base_bin" ] && eval "$(python3 "$here/upnp_probe.py" ids BASE "http://127.0.0.1:$base_port/description.xml")"

# --- request kinds ------------------------------------------------------------
# Each server's objects are its variables <SERVER>_<KEY> (upnp_probe.py ids);
# the root is 0 on every server, GET kinds name the URL's variable.
OURS_ROOT=0 BASE_ROOT=0 PEER_ROOT=0
OURS_DESC=http://127.0.0.1:$ours_port/description.xml
BASE_DESC=http://127.0.0.1:${base_port:-0}/description.xml
PEER_DESC=http://127.0.0.1:$peer_port/rootDesc.xml
# name | key | flag | start | count   (flag GET: a plain GET of the key's URL)
kinds=(
  "Browse 100 children of a 1000-child folder|BIG|BrowseDirectChildren|0|100"
  "Browse 100 children starting at 900|BIG|BrowseDirectChildren|900|100"
  "Browse 100 of the 1000-photo month|MONTH|BrowseDirectChildren|0|100"
  "Browse 100 of the month starting at 900|MONTH|BrowseDirectChildren|900|100"
  "Browse an artist's album of 10|SMALL|BrowseDirectChildren|0|0"
  "Browse an artist's album of 100|ALBUM100|BrowseDirectChildren|0|100"
  "Browse 10 of the Artists level|ARTISTS|BrowseDirectChildren|0|10"
  "Browse the whole Artists level|ARTISTS|BrowseDirectChildren|0|0"
)
if [ -n "$OURS_HUGE" ] && [ -n "$PEER_HUGE" ]; then
  kinds+=(
    "Browse 100 of the 60 000-track album|HUGE|BrowseDirectChildren|0|100"
    "Browse 100 of it starting at 59 900|HUGE|BrowseDirectChildren|59900|100"
  )
fi
kinds+=(
  "Browse the root|ROOT|BrowseDirectChildren|0|0"
  "BrowseMetadata of one item|ITEM|BrowseMetadata|0|0"
  "GET description.xml|DESC|GET||"
  "GET the ContentDirectory description|SCPD|GET||"
)
if [ -n "${KR_BENCH_ONLY:-}" ]; then
  chosen=()
  for spec in "${kinds[@]}"; do
    grep -qE -- "$KR_BENCH_ONLY" <<<"${spec%%|*}" && chosen+=("$spec")
  done
  kinds=("${chosen[@]}")
fi
servers=(OURS)
[ -n "$base_bin" ] && servers+=(BASE)
servers+=(PEER)
server_pid() { case $1 in OURS) echo "$ours_pid" ;; BASE) echo "$base_pid" ;; PEER) echo "$peer_pid" ;; esac; }
value() { local var="$1_$2"; echo "${!var}"; }

# One wrk run of a kind on a server; prints "<requests per second> <cpu ms
# per request>".
run_wrk() {  # server key flag start count
  local pid control target out c0 c1
  pid=$(server_pid "$1")
  control=$(value "$1" CONTROL)
  target=$(value "$1" "$2")
  c0=$(cpu_ticks "$pid")
  if [ "$3" = "GET" ]; then
    out=$(taskset -c "$load_cpus" wrk -t "$connections" -c "$connections" -d "${seconds}s" -s "$here/get.lua" "$target")
  else
    out=$(taskset -c "$load_cpus" wrk -t "$connections" -c "$connections" -d "${seconds}s" -s "$here/browse.lua" "$control" -- \
      "$target" "$3" "$4" "$5")
  fi
  c1=$(cpu_ticks "$pid")
  echo "$out" | awk -v c="$((c1 - c0))" -v hz="$ticks_per_second" '
    /^KR_RESULT/ {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      if (v["errors"] + v["non2xx"] > 0) printf "failed requests: %s errors, %s not 2xx\n", v["errors"], v["non2xx"] > "/dev/stderr"
      printf "%.1f %.3f\n", v["requests"] / v["seconds"], (v["requests"] > 0 ? c * 1000 / hz / v["requests"] : 0)
    }'
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }

echo
echo "Answers checked before the load:"
for spec in "${kinds[@]}"; do
  IFS='|' read -r name key flag start count <<<"$spec"
  [ "$flag" = "GET" ] && continue
  for server in "${servers[@]}"; do
    printf "  %-46s %s: %s\n" "$name" "$(echo "$server" | tr A-Z a-z)" \
      "$(python3 "$here/upnp_probe.py" browse "$(value "$server" CONTROL)" "$(value "$server" "$key")" "$start" "$count" \
        $([ "$flag" = BrowseMetadata ] && echo metadata))"
    name=""
  done
done

echo
printf "%-46s %10s %10s %7s %22s %9s\n" "request ($connections connections, median of $runs x ${seconds}s)" \
  "ours req/s" "peer req/s" "ratio" "CPU ms/req ours/peer" "CPU ratio"
for spec in "${kinds[@]}"; do
  IFS='|' read -r name key flag start count <<<"$spec"
  declare -A rates=() cpus=()
  for _ in $(seq "$runs"); do
    # The servers one after another within each run, so that they share
    # the minutes and what else loads the machine.
    for server in "${servers[@]}"; do
      read -r r c < <(run_wrk "$server" "$key" "$flag" "$start" "$count")
      rates[$server]+="$r "
      cpus[$server]+="$c "
    done
  done
  p=$(printf "%s\n" ${rates[PEER]} | median)
  pc=$(printf "%s\n" ${cpus[PEER]} | median)
  for server in "${servers[@]}"; do
    [ "$server" = PEER ] && continue
    o=$(printf "%s\n" ${rates[$server]} | median)
    oc=$(printf "%s\n" ${cpus[$server]} | median)
    label=$name
    [ "$server" = BASE ] && label="  the same, base build"
    printf "%-46s %10.0f %10.0f %7.2f %10.3f / %-10.3f %9.2f\n" "$label" "$o" "$p" "$(ratio "$o" "$p")" "$oc" "$pc" \
      "$(ratio "$oc" "$pc")"
  done
  unset rates cpus
done

ours_rss_load=$(rss_mb "$ours_pid")
peer_rss_load=$(rss_mb "$peer_pid")
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
ours_threads_load=$(threads "$ours_pid")
peer_threads_load=$(threads "$peer_pid")
sleep "$idle_seconds"
ours_rss_idle=$(rss_mb "$ours_pid")
peer_rss_idle=$(rss_mb "$peer_pid")
ours_threads_idle=$(threads "$ours_pid")
peer_threads_idle=$(threads "$peer_pid")

# --- the big download ---------------------------------------------------------
download_rate() {  # MiB/s, median of three whole downloads
  for _ in 1 2 3; do
    curl -s -o /dev/null -w '%{speed_download}\n' "$1"
  done | median | awk '{ printf "%.0f", $1 / 1048576 }'
}
ours_dl=$(download_rate "$OURS_DOWNLOAD")
peer_dl=$(download_rate "$PEER_DOWNLOAD")

# --- rescan after touching 100 files -----------------------------------------
[ -n "$base_pid" ] && stop_build base
stop_ours
stop_peer
mapfile -d '' -t tracks < <(find "$library/music" -name '*.mp3' -print0 | sort -z)
touch "${tracks[@]:0:100}"
ours_log_file=$(ours_log)
: >"$ours_log_file"
t0=$(now)
start_ours
wait_for_line "$ours_log_file" "Crawling completed \("
ours_rescan=$(elapsed "$t0" "$(now)")
: >"$peer_log"
t0=$(now)
start_peer -r
wait_peer_scan
peer_rescan=$(elapsed "$t0" "$(now)")

echo
printf "%-46s %10s %10s %7s\n" "" "ours" "peer" "ratio"
row() { printf "%-46s %10s %10s %7.2f\n" "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { print (b > 0 ? a / b : 0) }')"; }
row "RSS after the scan (MB)" "$ours_rss_scan" "$peer_rss_scan"
row "RSS after the load (MB)" "$ours_rss_load" "$peer_rss_load"
row "RSS idle ${idle_seconds}s after the load (MB)" "$ours_rss_idle" "$peer_rss_idle"
row "threads after the load" "$ours_threads_load" "$peer_threads_load"
row "threads idle ${idle_seconds}s after the load" "$ours_threads_idle" "$peer_threads_idle"
row "full scan (s, from start)" "$ours_scan" "$peer_scan"
row "rescan after touching 100 files (s)" "$ours_rescan" "$peer_rescan"
row "download of the 1 GiB file (MiB/s)" "$ours_dl" "$peer_dl"
