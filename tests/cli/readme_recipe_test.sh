#!/usr/bin/env bash
# Runs the CI recipe of README.md exactly as it stands there, with the echo program as the
# software under test: it must succeed and keep the answer when everything works, and fail
# (within its own bounds, leaving nothing running) when the software, the playback or the
# recording fails. The manual page shows the same recipe and must not drift from it either.
#
# usage: readme_recipe_test.sh README.md velorin-cli.1 VELORIN_CLI ECHO_PROGRAM
set -uo pipefail

readme=$1
manual=$2
cli=$3
echo_program=$4
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The fenced block after the line that introduces the recipe.
recipe=$(awk '/^Replaying a capture into the software under test/ { found = 1 }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme")
if [ -z "$recipe" ]; then
    echo "FAIL: no CI recipe found in $readme" >&2
    exit 1
fi

# The manual page's example: the .nf block after "Replay a capture", roff escapes undone (\& keeps
# a line that starts with a dot from being read as a request).
manual_recipe=$(awk '/^Replay a capture into the software under test/ { found = 1 }
    found && /^\.nf$/ { inside = 1; next }
    inside && /^\.fi$/ { exit }
    inside { print }' "$manual" | sed -e 's/\\&//g' -e 's/\\-/-/g' -e 's/\\e/\\/g')
# A line that starts with a dot or a quote would be read as a request and vanish from the page.
requests=$(awk '/^Replay a capture into the software under test/ { found = 1 }
    found && /^\.nf$/ { inside = 1; next }
    inside && /^\.fi$/ { exit }
    inside && /^[.\047]/ { print }' "$manual")
[ -z "$requests" ] || fail "lines of the manual page's CI example that roff drops: $requests"
[ "$manual_recipe" = "$recipe" ] || fail "the manual page's CI example differs from the README's:
$(diff <(echo "$recipe") <(echo "$manual_recipe"))"

scratch=$(mktemp -d /tmp/velorin-recipe-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$cli" "$scratch/bin/velorin-cli"

# A capture of three records and an end marker well after the last data, so the playback still
# runs while the software reads: 53 01, hundredths (little-endian), count, data, 0A.
record() {
    printf '\x53\x01'
    printf "$1"
    printf "\\$(printf '%03o' "${#2}")"
    printf '%s\x0a' "$2"
}
capture() {
    record '\x00\x00\x00\x00' 'hello '
    record '\x0a\x00\x00\x00' 'from the '
    record '\x14\x00\x00\x00' 'capture'
    record '\x64\x00\x00\x00' ''
}
expected='hello from the capture'

# run CASE ECHO_PORT_FAIL [CAPTURE]: runs the recipe in a folder of its own; sets status, out, err.
run() {
    local dir="$scratch/$1"
    mkdir -p "$dir/run"
    chmod 700 "$dir/run"
    capture > "$dir/capture.ser"
    [ "${3:-}" = "no-capture" ] && rm "$dir/capture.ser"
    ln -s "$echo_program" "$dir/software-under-test"
    local started=$SECONDS
    (cd "$dir" && ECHO_PORT_FAIL=$2 PATH="$scratch/bin:$PATH" TMPDIR="$dir" XDG_RUNTIME_DIR="$dir/run" \
        timeout 100 bash -c "$recipe" > "$dir/out" 2> "$dir/err")
    status=$?
    out=$(cat "$dir/out")
    err=$(cat "$dir/err")
    elapsed=$((SECONDS - started))
    echo "$1: exit status $status after $elapsed s"
    [ "$status" -ne 124 ] || fail "$1: the recipe hung"
    # The trap let nothing run on: a program that ends removes its link to the virtual port.
    for _ in $(seq 50); do
        [ -e "$dir/run/velorin/tty" ] || break
        sleep 0.1
    done
    [ ! -e "$dir/run/velorin/tty" ] || fail "$1: a velorin-cli still runs after the recipe ended"
}

# Everything works: exit 0, and the answer holds every byte the software echoed.
run works ""
[ "$status" -eq 0 ] || fail "works: exit status $status: $err"
case "$out" in
answer.txt:*" records, ${#expected} bytes,"*) ;;
*) fail "works: info says: $out" ;;
esac
answer=$("$cli" cat "$scratch/works/answer.txt" | awk '{ for (i = 2; i <= NF; ++i) printf "%s", $i }')
[ "$answer" = "$(printf '%s' "$expected" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)" ] \
    || fail "works: the answer holds $answer"

# Each failure fails the recipe, in well under the programs' own timeouts.
while read -r name mode capture_file expected; do
    run "$name" "$mode" "$capture_file"
    if [ "$status" -eq 0 ]; then
        fail "$name: the recipe ended 0 although something failed: $out"
    elif [ "$expected" != "-" ] && [ "$status" -ne "$expected" ]; then
        fail "$name: exit status $status, not $expected: $err"
    fi
    [ "$elapsed" -lt 50 ] || fail "$name: took $elapsed s"
done << 'CASES'
software-fails-at-start start - 3
software-fails-at-end end - 4
software-stops-listening early - 1
play-fails-before-its-port - no-capture 1
CASES

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "the README's CI recipe works and fails as it should"
