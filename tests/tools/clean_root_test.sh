#!/usr/bin/env bash
# What tools/clean-root.sh promises a caller, tried on the wine root (which the test command makes
# anyway):
#   clean_root_test.sh isolation   writes inside reach only the bound folder; every run starts
#                                  from the root as made, with a private /tmp and a clean
#                                  environment; the command's status comes back
#   clean_root_test.sh network     --no-network leaves only the loopback device
#   clean_root_test.sh kill SIGNAL the run's process sent SIGNAL midway: everything started inside
#                                  ends with it
#   clean_root_test.sh not-root    without root it fails at once and says why
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
clean_root=$top/tools/clean-root.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() { # what, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# The processes that carry MARK in their environment (the root passes on THRUMLET_* names given
# with --env), so that other runs on this machine are told apart.
marked() { grep -lasF "THRUMLET_TEST_MARK=$1" /proc/[0-9]*/environ | cut -d/ -f3; }

root=$("$clean_root" make wine) || { echo "the wine root could not be made"; exit 1; }

case ${1:-} in
isolation)
    export THRUMLET_TEST_OUTSIDE=outside
    "$clean_root" run wine --bind "$work" --env THRUMLET_TEST_GIVEN=given -- sh -c '
        echo written >/etc/written-by-a-run
        touch /tmp/private-file
        printf "%s|%s|%s\n" "${THRUMLET_TEST_GIVEN:-}" "${THRUMLET_TEST_OUTSIDE:-}" "$PWD" >"$1/seen"
        exit 7' sh "$work"
    status=$?
    check "the command's status comes back" [ "$status" -eq 7 ]
    check "the bound folder is written at the same path" [ -f "$work/seen" ]
    check "only --env reaches inside, and it starts in / when its folder is not bound" \
        [ "$(cat "$work/seen" 2>/dev/null)" = "given||/" ]
    check "the cached root is not written" [ ! -e "$root/etc/written-by-a-run" ]
    check "/tmp inside is not this machine's" [ ! -e /tmp/private-file ]
    "$clean_root" run wine -- sh -c '[ ! -e /etc/written-by-a-run ] && [ ! -e /tmp/private-file ]'
    check "the next run starts from the root as made" [ $? -eq 0 ]
    (cd "$work" && "$clean_root" run wine --bind "$work" -- sh -c 'pwd >"$1/where"' sh "$work")
    check "a command started in a bound folder starts there" [ "$(cat "$work/where")" = "$work" ]
    ;;
network)
    devices=$("$clean_root" run wine --no-network -- sh -c 'tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d " "')
    check "only the loopback device (got: $devices)" [ "$devices" = lo ]
    state=$("$clean_root" run wine --no-network -- cat /sys/class/net/lo/operstate 2>/dev/null ||
        "$clean_root" run wine --no-network -- sh -c 'grep -c . /proc/net/if_inet6 2>/dev/null || echo 0')
    check "the loopback device is up (got: $state)" [ "$state" != down ]
    shared=$("$clean_root" run wine -- sh -c 'tail -n +3 /proc/net/dev | wc -l')
    check "without --no-network the machine's network is there" [ "$shared" -gt 1 ]
    ;;
kill)
    signal=${2:?which signal}
    mark=$$-$RANDOM
    # A network of its own, so that the displays of runs side by side do not meet.
    "$clean_root" run wine --no-network --env "THRUMLET_TEST_MARK=$mark" -- sh -c \
        'sleep 600 & sleep 600 & Xvfb :0 -nolisten tcp >/dev/null 2>&1 & wait' &
    run=$!
    # Up to 60 s for the three to start on a loaded machine; found at once otherwise.
    for _ in $(seq 600); do
        [ "$(marked "$mark" | wc -l)" -lt 4 ] || break
        sleep 0.1
    done
    inside=$(marked "$mark" | wc -l)
    check "the command and what it started are running ($inside marked processes)" [ "$inside" -ge 4 ]
    kill "-$signal" "$run"
    # Bounded, so that a run that does not end fails the test instead of hanging it.
    for _ in $(seq 600); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$run" 2>/dev/null; then
        check "the run ends on SIG$signal within 60 s" false
        kill -KILL "$run"
    fi
    wait "$run"
    status=$?
    check "the run ended on SIG$signal (status $status)" [ "$status" -gt 128 ]
    for _ in $(seq 100); do
        [ -n "$(marked "$mark")" ] || break
        sleep 0.1
    done
    left=$(marked "$mark" | tr '\n' ' ')
    check "nothing started inside is left running (left: ${left:-none})" [ -z "$left" ]
    check "nothing of the roots is mounted here" bash -c "! findmnt -rn -o TARGET | grep -qF '$(dirname "$root")'"
    ;;
not-root)
    chmod 755 "$work"
    start=$SECONDS
    message=$(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" \
        "$clean_root" run wine -- true 2>&1)
    status=$?
    check "it fails without root" [ "$status" -ne 0 ]
    check "it says why (said: $message)" grep -q "needs root" <<<"$message"
    check "at once" [ $((SECONDS - start)) -lt 10 ]
    ;;
*)
    echo "usage: clean_root_test.sh isolation|network|kill SIGNAL|not-root" >&2
    exit 2
    ;;
esac
[ "$failures" -eq 0 ]
