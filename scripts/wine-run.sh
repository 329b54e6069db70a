# Sourced by the scripts that run Windows programs: wine_run WINDOWS_BUILD_DIR PROGRAM [ARGS...]
# runs a program of an x86_64 mingw-w64 build under wine64, in a private
# prefix inside that build, with keywright.dll and the C++ runtime on its path.
# Fails loudly when wine64 cannot run it.
#
# wine_server start|stop WINDOWS_BUILD_DIR keeps one wine server running for
# that prefix between programs (the tests start it first and stop it last):
# a program that starts while the server of the one before is shutting down
# can lose its connection to it.
wine_run() {
  local dir="$1"
  shift
  if [[ ! -x /usr/lib/wine/wine64 ]]; then
    echo "wine64 is not installed (scripts/setup.sh windows installs it)" >&2
    return 1
  fi
  local gcc_dlls
  gcc_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
  local output status=0
  output="$(WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64 \
    WINEDLLOVERRIDES="mscoree,mshtml=" \
    WINEPATH="Z:${dir//\//\\}\\src;Z:${gcc_dlls//\//\\};Z:\\usr\\x86_64-w64-mingw32\\lib" \
    /usr/lib/wine/wine64 "$@" 2>"$dir/wine-stderr.txt")" || status=$?
  if ((status != 0)) && [[ -z "$output" ]]; then
    echo "wine64 could not run $1 (status $status); it must run for this to work:" >&2
    cat "$dir/wine-stderr.txt" >&2
    return 1
  fi
  printf '%s\n' "${output//$'\r'/}"
  return "$status"
}

wine_server() {
  local action="$1" dir="$2"
  case "$action" in
    # Persistent until stopped; detached from the caller's output, which a
    # test runner waits on.
    start)
      mkdir -p "$dir/wineprefix"
      WINEPREFIX="$dir/wineprefix" /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
      ;;
    stop) WINEPREFIX="$dir/wineprefix" /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true ;;
  esac
}
