#!/usr/bin/env bash
# Runs the conformance scenario on a private in-memory store and compares each
# line it prints with the outcome the case must have (EXPECTED, the same
# lines as the Windows registry gives). A changed, missing or new line is
# shown (- expected, + now) and fails the test.
#   check_expected.sh SCENARIO_PROGRAM EXPECTED
set -euo pipefail
program="${1:?scenario program}" expected="${2:?expected output}"
now="$(mktemp)"
trap 'rm -f "$now"' EXIT
status=0
KEYWRIGHT_REGISTRY=:memory: "$program" >"$now" || status=$?
if ! diff -u --label expected --label now "$expected" "$now"; then
  echo "conformance: outcomes differ from $expected (- expected, + now)" >&2
  exit 1
fi
if ((status != 0)); then
  echo "conformance: the scenario printed every expected line but exited with status $status" >&2
  exit 1
fi
echo "conformance: $(wc -l <"$now") cases, each with its expected outcome"
