#!/usr/bin/env bash
# Measures what makes Thrumlet rumble: generates test signals with sox (10 s each; sox's
# repeatable mode seeds the noise, so every run gets the same samples), scans each with
# thrumlet-scan as a 48 kHz stereo float output would play it, and prints a Markdown table.
#   tools/detector-table.sh [THRUMLET-SCAN]   default: the release build's, built when missing
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v sox >/dev/null; then
    echo "detector-table: needs sox (tools/install-deps.sh test installs it)" >&2
    exit 1
fi
scan=${1:-}
if [ -z "$scan" ]; then
    tools/install-deps.sh app
    cmake --preset default >/dev/null
    cmake --build --preset default --target thrumlet-scan >/dev/null
    scan=build/default/src/app/thrumlet-scan
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

float=(-r 48000 -c 2 -e floating-point -b 32)
pcm16=(-r 48000 -c 2 -e signed-integer -b 16)
lsb=$(awk 'BEGIN { printf "%.10f", 1 / 32768 }') # one step of a 16-bit sample

# label | file format | sox effects (after "sox -n FORMAT FILE"); -D: no dither unless asked
signals=(
    "white noise, peak -6 dBFS|float|-D synth 10 whitenoise vol -6dB"
    "white noise, peak -60 dBFS|float|-D synth 10 whitenoise vol -60dB"
    "white noise, peak -120 dBFS|float|-D synth 10 whitenoise vol -120dB"
    "pink noise, peak -20 dBFS|float|-D synth 10 pinknoise vol -20dB"
    "sine 100 Hz, full scale|float|-D synth 10 sine 100"
    "sine 1 kHz, full scale|float|-D synth 10 sine 1000"
    "sine 10 kHz, full scale, from phase 0: its samples repeat exactly every 24 frames|float|-D synth 10 sine 10000"
    "sine 10 kHz, full scale, from 10 % into its period|float|-D synth 10 sine 10000 0 10"
    "sine 23 kHz, full scale, close to half the rate|float|-D synth 10 sine 23000 0 10"
    "sine 1 kHz, -60 dBFS|float|-D synth 10 sine 1000 vol -60dB"
    "dither alone: triangular noise of +-1 step in a 16-bit file|pcm16|-D synth 10 tpdfnoise vol $lsb"
    "sine 1 kHz, -40 dBFS, dithered to 16 bits|pcm16|synth 10 sine 1000 vol -40dB"
    "hi-hat-like: white noise above 7 kHz, peak -12 dBFS, fading out over 0.25 s, 4 a second|float|-D synth 0.25 whitenoise vol -12dB highpass 7000 fade p 0 0.25 0.24 repeat 39"
    "sibilant-like: white noise at peak -30 dBFS, filtered to 4 to 8 kHz|float|-D synth 10 whitenoise vol -30dB sinc 4000-8000"
    "bass thump: 60 Hz fading out over 0.3 s, once a second from 0.5 s, silence between|float|-D synth 0.3 sine 60 fade t 0.002 0.3 0.29 pad 0.5 0.2 repeat 9"
    "noise burst: 50 ms of white noise at -6 dBFS, once a second from 0.5 s, silence between|float|-D synth 0.05 whitenoise vol -6dB pad 0.5 0.45 repeat 9"
)

# The value after "key: " in thrumlet-scan's summary.
value() { sed -n "s/^$1: //p" <<<"$2"; }

echo "| Signal (10 s) | Packets that fire per second | Pulses per second | Motors running | First pulse |"
echo "|---|---|---|---|---|"
number=0
for signal in "${signals[@]}"; do
    IFS='|' read -r label format effects <<<"$signal"
    number=$((number + 1))
    file="$work/signal-$number.wav"
    if [ "$format" = pcm16 ]; then options=("${pcm16[@]}"); else options=("${float[@]}"); fi
    # shellcheck disable=SC2086 # the effects are words on purpose
    sox -R -V1 -n "${options[@]}" "$file" $effects
    summary=$("$scan" --quiet "$file")
    read -r fired _ packets <<<"$(value 'packets that fire' "$summary")"
    per_minute=$(value 'pulses per minute' "$summary")
    first=$(value 'first pulse' "$summary")
    awk -v label="$label" -v fired="$fired" -v packets="$packets" -v per_minute="$per_minute" \
        -v motors="$(value 'motors running' "$summary" | sed 's/ of the time//')" \
        -v first="${first:-none}" 'BEGIN {
            seconds = packets / 200
            printf "| %s | %.1f | %.2f | %s | %s |\n", label, fired / seconds, per_minute / 60,
                motors, first
        }'
done
