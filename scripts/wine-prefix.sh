# Sourced by the scripts that run Windows programs under Wine
# (test-windows.sh, package.sh). wine_prefix_start ROOT makes or reuses a
# private 32-bit Wine prefix in ROOT/wine and keeps its server running,
# detached from our output so that no pipe waits on it, until the calling
# script exits.
wine_prefix_start() {
  export WINEPREFIX=$1/wine WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
  fi
  # A server of this prefix left by an earlier run would refuse a new one.
  wineserver -k >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 </dev/null || true
  wineserver -p >/dev/null 2>&1 </dev/null
  # The first program starts Wine's background services; started here, they
  # hold none of the pipes through which CMake and CTest read test output.
  wine cmd /c exit >/dev/null 2>&1 </dev/null
}
