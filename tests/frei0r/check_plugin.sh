#!/usr/bin/env bash
# The plugin's file as hosts and packages meet it.
#   check_plugin.sh exports PLUGIN     it exports the nine functions of a frei0r filter, no more
#   check_plugin.sh libraries PLUGIN   it needs only the C and C++ runtimes and libm
#   check_plugin.sh install BUILD      cmake --install puts the plugin and Kdenlive's description
#                                      where all three hosts and Kdenlive look
set -euo pipefail
case $1 in
  exports)
    got=$(nm -D --defined-only "$2" | awk '{print $3}' | sort | tr '\n' ' ')
    want="f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value \
f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update "
    [ "$got" = "$want" ] || { echo "FAIL: exports $got" >&2; exit 1; }
    ;;
  libraries)
    needed=$(readelf -d "$2" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in $needed; do
      case $lib in
        libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.*) ;;
        *) echo "FAIL: the plugin needs $lib" >&2; exit 1 ;;
      esac
    done
    echo "needed: $needed"
    ;;
  install)
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cmake --install "$2" --component frei0r --prefix "$dir/usr" >/dev/null
    got=$(cd "$dir" && find . -type f | sort | tr '\n' ' ')
    want="./usr/lib/frei0r-1/zarididaz.so ./usr/share/kdenlive/effects/frei0r_zarididaz.xml "
    [ "$got" = "$want" ] || { echo "FAIL: the frei0r component installs $got" >&2; exit 1; }
    ;;
  *) echo "unknown check $1" >&2; exit 2 ;;
esac
