# The files an installation holds, relative to its prefix; sourced by the install and package tests.
# Usage: expected_files APP_ID PROGRAM...
expected_files() {
    local app_id=$1
    shift
    local program size
    for program in "$@"; do
        echo "bin/$program"
        if [ "$program" = tarvelin-probe ]; then
            echo "lib/systemd/system/tarvelin-probe.service"
            echo "share/doc/tarvelin/prober.md"
            echo "share/doc/tarvelin/history.md"
        fi
    done
    echo "share/applications/$app_id.desktop"
    echo "share/metainfo/$app_id.metainfo.xml"
    for size in 16 24 32 48 64 128 256; do echo "share/icons/hicolor/${size}x${size}/apps/tarvelin.png"; done
    echo "share/icons/hicolor/scalable/apps/tarvelin.svg"
    echo "share/man/man1/tarvelin.1.gz"
    echo "share/doc/tarvelin/changelog.gz"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Every file of the installation under PREFIX, and nothing else, with the checks its kind needs. RUNS_FROM
# is the prefix the installation runs from when that differs (a package unpacked into another root).
check_installation() {  # PREFIX APP_ID PROGRAM...
    local prefix=$1 app_id=$2
    shift 2
    local expected actual
    expected=$(expected_files "$app_id" "$@" | LC_ALL=C sort)
    actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
    [ "$expected" = "$actual" ] || fail "installed files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual"))"

    local program
    for program in "$@"; do
        [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
        [ -z "$(find "$prefix/bin/$program" -perm /6000)" ] || fail "bin/$program is setuid or setgid"
    done
    desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop-file-validate"
    grep -qx "Exec=tarvelin" "$prefix/share/applications/$app_id.desktop" || fail "the desktop entry does not start tarvelin"
    appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

    local size description
    for size in 16 24 32 48 64 128 256; do
        description=$(file -b "$prefix/share/icons/hicolor/${size}x${size}/apps/tarvelin.png")
        [[ $description == "PNG image data, $size x $size,"* ]] || fail "${size}x${size} icon is: $description"
    done
    local svg="$prefix/share/icons/hicolor/scalable/apps/tarvelin.svg"
    grep -q '<svg ' "$svg" || fail "the scalable icon is not SVG"
    if command -v xmllint >/dev/null; then xmllint --noout "$svg" || fail "the scalable icon is not well-formed"; fi

    local unit="$prefix/lib/systemd/system/tarvelin-probe.service"
    if [ -f "$unit" ]; then
        # The service starts the program this installation holds (where it runs from: RUNS_FROM, when
        # that is not PREFIX), and is not enabled by installing it.
        local runs_from=${RUNS_FROM:-$prefix}
        grep -qx "ExecStart=$runs_from/bin/tarvelin-probe .*" "$unit" || fail "the unit does not start $runs_from/bin/tarvelin-probe"
        grep -qx "WantedBy=multi-user.target" "$unit" || fail "the unit cannot be enabled"
        if [ "$runs_from" = "$prefix" ] && command -v systemd-analyze >/dev/null; then
            # It reports a setting it cannot parse as a warning and still succeeds: any word at all fails.
            local verdict
            verdict=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $verdict"
            [ -z "$verdict" ] || fail "systemd-analyze verify: $verdict"
        fi
    fi

    local warnings
    gzip -t "$prefix/share/man/man1/tarvelin.1.gz" || fail "the manual page is not gzip"
    gzip -t "$prefix/share/doc/tarvelin/changelog.gz" || fail "the changelog is not gzip"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/tarvelin.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
    LC_ALL=C.UTF-8 man -l "$prefix/share/man/man1/tarvelin.1.gz" 2>/dev/null | grep -q "tarvelin/config.ini" ||
        fail "the manual page does not say where the settings are"
}
