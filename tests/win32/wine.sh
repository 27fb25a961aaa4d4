#!/usr/bin/env bash
# Runs programs of the Windows build under wine, in the prefix the caller chose (WINEPREFIX) or else
# in one inside the build tree: never silently in the user's own ~/.wine.
#
#   wine.sh init [64]          create the prefix if it is missing and make it able to create
#                              windows without a display (the CTest fixture runs this first);
#                              with 64, make sure it runs 64-bit programs too
#   wine.sh run PROGRAM ARGS   run PROGRAM under wine
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${ZZ_DEFAULT_WINEPREFIX:?set WINEPREFIX or ZZ_DEFAULT_WINEPREFIX}}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or browser engine: on a fresh prefix their installers would look for downloads.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

case "${1:-}" in
init)
    changed=0
    # A prefix made while only 32-bit wine was installed cannot run 64-bit programs; one made
    # with wine64 installed runs both, so the two Windows builds can share it.
    if [ "${2:-}" = 64 ] && grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then
        echo "wine.sh: $WINEPREFIX is a 32-bit prefix, which runs no 64-bit program;" \
            "remove it to have a new one made" >&2
        exit 1
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine.sh: creating the wine prefix $WINEPREFIX (takes a while the first time)"
        mkdir -p "$WINEPREFIX"
        wineboot --init
        changed=1
    fi
    # Without a display wine's default graphics driver creates no windows; its null driver
    # does, and the key-forwarding check needs real windows.
    if [ -z "${DISPLAY:-}" ] && ! grep -qs '"Graphics"="null"' "$WINEPREFIX/user.reg"; then
        echo "wine.sh: no display: using wine's null graphics driver in $WINEPREFIX"
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
        changed=1
    fi
    # Settings take effect, and reach the registry files, once the server has stopped.
    if [ "$changed" = 1 ]; then wineserver -w; fi
    echo "wine.sh: prefix $WINEPREFIX ready"
    ;;
run)
    shift
    exec wine "$@"
    ;;
*)
    echo "usage: wine.sh init [64] | run PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac
