#!/bin/sh
# The packaged Prometheus rules: they load, and their alerts fire as their unit tests say
# (dist/prometheus/*.rules.test.yml). Skipped (77) where promtool, from Debian's prometheus, is missing.
set -eu
rules_dir=$1
if ! command -v promtool >/dev/null 2>&1; then
    echo "promtool is not installed (apt-get install prometheus): skipped"
    exit 77
fi
cd "$rules_dir"
promtool check rules tarvelin-probe.rules.yml
promtool test rules tarvelin-probe.rules.test.yml
