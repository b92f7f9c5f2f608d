#!/usr/bin/env bash
# Builds the Debian package with CPack from this build, checks its control fields, file list and
# post-install script, installs it with dpkg into an empty root and starts the installed program there.
# No clean Debian container can be made on every test machine, so apt's resolution of the package's
# dependencies is checked against an empty package database instead, when apt has package lists.
# Usage: package_test.sh BUILD_DIR APP_ID PROGRAM...
set -euo pipefail
. "$(dirname "$0")/expected_files.sh"
build=$1 app_id=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tarvelin_$(dpkg-deb -f "$deb" Version)_$arch.deb" ] || fail "package file name $(basename "$deb")"

# Control fields.
[ "$(dpkg-deb -f "$deb" Package)" = tarvelin ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture field"
[ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "Section field"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer field"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description field"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done

# The file list: the installation under /usr, owned by root, nothing setuid.
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {sub(/^\.\/usr\//, "", $6); print $6}' <<<"$listing" | LC_ALL=C sort)
[ "$files" = "$(expected_files "$app_id" "$@" | LC_ALL=C sort)" ] || fail "package files differ:
$(diff <(expected_files "$app_id" "$@" | LC_ALL=C sort) <(echo "$files"))"
! awk '{print $2}' <<<"$listing" | grep -vqx 'root/root' || fail "a file is not owned by root"
! awk '{print $1}' <<<"$listing" | grep -q '[sS]' || fail "a file is setuid or setgid: $listing"

# The post-install script changes nothing and says how to grant ICMP rights.
dpkg-deb -e "$deb" "$work/control"
postinst="$work/control/postinst"
[ -x "$postinst" ] || fail "no executable postinst"
sh -n "$postinst" || fail "postinst does not parse"
# Outside its message (the here-document), the script runs nothing that changes rights.
! sed '/<<TXT/,/^TXT$/d' "$postinst" | grep -Eq '(setcap|chmod|chown|sysctl|u\+s)' || fail "postinst changes rights itself"
note=$(sh "$postinst" configure)
grep -qF 'setcap cap_net_raw+ep /usr/bin/tarvelin' <<<"$note" || fail "postinst does not say how to grant ICMP rights"
# The note names the range as it stands: shown with a private /proc in a mount namespace (needs root).
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    for case in "1 0|no group on this system" "100 200|groups 100 to 200 on this system"; do
        range=${case%%|*} phrase=${case#*|}
        note=$(unshare -m sh -c 'mount -t tmpfs none /proc && mkdir -p /proc/sys/net/ipv4 &&
            printf "%s\n" "$1" | tr " " "\t" >/proc/sys/net/ipv4/ping_group_range && sh "$2" configure' - "$range" "$postinst")
        grep -qF "allows for $phrase;" <<<"$note" || fail "with range $range the note says: $note"
    done
fi

# Installed into an empty root with dpkg. The root has no shell, so the scripts run outside it; they
# touch nothing anyway. Dependencies are absent from that root by construction.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i"; }
grep -qF 'setcap cap_net_raw+ep' "$work/dpkg.log" || fail "dpkg did not run the post-install note"
[ "$(dpkg-query --root="$root" -W -f='${Status}' tarvelin)" = "install ok installed" ] || fail "dpkg status"
RUNS_FROM=/usr check_installation "$root/usr" "$app_id" "$@"

# The installed program finds every library and starts: still running after a few seconds means it
# came up; a missing library or a crash at start ends it sooner with another status.
! ldd "$root/usr/bin/tarvelin" | grep -q 'not found' || fail "missing libraries: $(ldd "$root/usr/bin/tarvelin")"
status=0
HOME="$work/home" QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/tarvelin" >"$work/run.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$work/run.log"; fail "the installed program ended by itself with status $status"; }

# apt resolves the dependencies as on a system with no packages at all.
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
    : >"$work/empty-status"
    apt-get -s -o Dir::State::status="$work/empty-status" -o Debug::NoLocking=1 install "$deb" >"$work/apt.log" 2>&1 ||
        { tail -n 30 "$work/apt.log"; fail "apt cannot install the package on an empty system"; }
    grep -q '^Inst tarvelin ' "$work/apt.log" || fail "apt would not install tarvelin"
else
    echo "no apt package lists: the dependency resolution check is skipped"
fi
dpkg-deb -f "$deb"
echo "package test passed: $(basename "$deb"), $(stat -c %s "$deb") bytes"
