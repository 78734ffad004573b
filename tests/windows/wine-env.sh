# The Wine set-up of the Windows tests; scripts/test-windows sources it.
#
#   qavel_wine_start   the project's prefix (made once, ~10 s), COM1..COM8 mapped in the registry
#                      to $QAVEL_PORTS/comN, and a persistent wineserver (~0.1 s a run after it)
#   qavel_wine_stop    ends that wineserver and every Wine process of the prefix
#
# COMn always names $QAVEL_PORTS/comn: a test makes that a link to the line it wants behind the
# port (a pty), and a port with no link is a port that does not exist. Wine reads the mapping when
# its server starts, so the links themselves can change at any time.

qavel_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export QAVEL_WINE_DIR="$qavel_root/build-windows/wine"
export WINEPREFIX="$QAVEL_WINE_DIR/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer, and no menu entries made on this machine for a program's shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export QAVEL_PORTS="$QAVEL_WINE_DIR/ports"
export QAVEL_UNDER_WINE=1
qavel_wine=/usr/lib/wine/wine64
qavel_wineserver=/usr/lib/wine/wineserver
qavel_wineserver_pid=

qavel_wine_start() {
  mkdir -p "$QAVEL_WINE_DIR" "$QAVEL_PORTS"
  local recipe="rev2 $($qavel_wine --version) ports=$QAVEL_PORTS"
  if [[ ! -f "$WINEPREFIX/.qavel-ready" || "$(cat "$WINEPREFIX/.qavel-ready")" != "$recipe" ]]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    timeout --kill-after=10 120 "$qavel_wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    timeout --kill-after=10 180 "$qavel_wine" wineboot -i >"$QAVEL_WINE_DIR/wineboot.log" 2>&1 ||
      { cat "$QAVEL_WINE_DIR/wineboot.log" >&2; return 1; }
    local n
    for n in 1 2 3 4 5 6 7 8; do
      timeout --kill-after=10 60 "$qavel_wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" \
        /t REG_SZ /d "$QAVEL_PORTS/com$n" /f >>"$QAVEL_WINE_DIR/wineboot.log" 2>&1 ||
        { cat "$QAVEL_WINE_DIR/wineboot.log" >&2; return 1; }
    done
    # The user's folders (Pictures, Desktop, ...) are links to the home folder in a new prefix:
    # made folders of the prefix instead, what a Windows program writes there stays in it.
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/*; do
      if [[ -L "$folder" ]]; then rm "$folder" && mkdir "$folder"; fi
    done
    # The registry reaches the disk when the server ends.
    timeout --kill-after=10 60 "$qavel_wineserver" -w
    echo "$recipe" >"$WINEPREFIX/.qavel-ready"
  fi
  rm -f "$QAVEL_PORTS"/com*
  # A server left over by an interrupted run would keep its old state.
  timeout --kill-after=5 30 "$qavel_wineserver" -k 2>/dev/null || true
  # In the foreground of its own process, so it stays in our session and never takes a pty that
  # it opens as its controlling terminal. Its stderr goes to a file: a hang-up makes it dump a lot.
  # It lingers two minutes after the last program: long enough to serve every run of the stage,
  # and it still goes away by itself should the stage be killed before qavel_wine_stop.
  "$qavel_wineserver" -f -p120 >"$QAVEL_WINE_DIR/wineserver.log" 2>&1 &
  qavel_wineserver_pid=$!
  # One trivial run starts Wine's own services, so the first test does not pay for them.
  timeout --kill-after=10 120 "$qavel_wine" cmd /c exit 0 >/dev/null 2>&1 || true
}

qavel_wine_stop() {
  [[ -n "$qavel_wineserver_pid" ]] || return 0
  timeout --kill-after=5 30 "$qavel_wineserver" -k 2>/dev/null || true
  timeout 30 tail --pid="$qavel_wineserver_pid" -f /dev/null 2>/dev/null || kill -9 "$qavel_wineserver_pid" 2>/dev/null || true
  wait "$qavel_wineserver_pid" 2>/dev/null || true
  qavel_wineserver_pid=
}
