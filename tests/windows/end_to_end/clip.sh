# Clips with hits at known places, and what the controller's command log must show for them;
# sourced by thrumlet_end_to_end.sh. A clip is raw float32 stereo at 48 kHz, the null sink's
# format, written by the shell alone.
#   short hit  16 frames whose first channel repeats 0, +1, 0, -1: a jump wherever a packet
#              boundary falls, seen once, or twice when the boundary cuts it in two halves
#              that each hold one (then the second pulse follows the first back to back)
#   long hit   30 ms of the same: more than two packets, so always a pulse and a second one
#              straight after it
#   hum        a 1 kHz square wave at half strength: sound that holds no jump wherever the packets
#              begin (a sign flipped on every frame would not do: where it ends, every other
#              alignment of the packets finds one)

clip_rate=48000
frame_bytes=8

# Frames of one kind, appended to the clip being written.
zero_frame='\x00\x00\x00\x00\x00\x00\x00\x00'
plus_one='\x00\x00\x80\x3f\x00\x00\x80\x3f'
minus_one='\x00\x00\x80\xbf\x00\x00\x80\xbf'
plus_half='\x00\x00\x00\x3f\x00\x00\x00\x3f'
minus_half='\x00\x00\x00\xbf\x00\x00\x00\xbf'

# A pattern's text COUNT times over, still as escapes (bytes would lose their zeros in a $(...)).
pattern_times() { # PATTERN COUNT
    local i text=""
    for ((i = 0; i < $2; i++)); do text+=$1; done
    echo "$text"
}

repeat_pattern() { # PATTERN COUNT
    local i
    for ((i = 0; i < $2; i++)); do printf "$1"; done
}

# write_clip FILE SPEC...: each SPEC is silence:SECONDS, short, long or hum:SECONDS, in order.
# Sets clip_hits to the hits' kinds and start frames ("short:48000 long:76800 ...") and
# clip_frames to the clip's length.
write_clip() {
    local file=$1 spec frames=0 n
    shift
    clip_hits=""
    : >"$file"
    for spec in "$@"; do
        case $spec in
        silence:*)
            n=$(awk -v s="${spec#silence:}" -v r=$clip_rate 'BEGIN { printf "%d", s * r }')
            head -c $((n * frame_bytes)) /dev/zero >>"$file"
            ;;
        short | long)
            clip_hits+="$spec:$frames "
            n=4
            [ "$spec" = short ] || n=360
            repeat_pattern "$zero_frame$plus_one$zero_frame$minus_one" $n >>"$file"
            n=$((n * 4))
            ;;
        hum:*)
            n=$(awk -v s="${spec#hum:}" -v r=$clip_rate 'BEGIN { printf "%d", s * r / 48 }')
            local period
            period=$(pattern_times "$plus_half" 24)$(pattern_times "$minus_half" 24)
            repeat_pattern "$period" "$n" >>"$file"
            n=$((n * 48))
            ;;
        *) fail "no clip part $spec" ;;
        esac
        frames=$((frames + n))
    done
    clip_frames=$frames
}

# play_clip FILE: plays it into the sink and returns when the sink has played it. The hits' places
# are counted from the clip's start, which holds only if the sink plays the clip without a gap: a
# player held back by a loaded machine for longer than its buffer lets the stream run dry, the
# sink plays silence meanwhile, and every later hit comes that much late. So the player asks for
# a buffer as long as the clip; the server grants up to 2 MiB (5.4 s here), and starts playing
# once that much is written or the file has ended. The player's report goes to the session's logs;
# a stream that ran dry before the file's end fails the case as the player's fault.
play_clip() {
    local bound buffer_ms log=$session_dir/player.log
    bound=$((clip_frames / clip_rate + step_bound))
    buffer_ms=$((clip_frames * 1000 / clip_rate + 500))
    timeout "$bound" pacat --verbose --playback --device="$sink" --format=float32le \
        --rate=$clip_rate --channels=2 --latency-msec=$buffer_ms "$1" 2>"$log" ||
        fail "pacat did not play the clip within $bound s"
    # The stream runs dry once the clip has played, and never before the file has ended.
    local dry
    dry=$(tr '\r' '\n' <"$log" |
        awk '/Got EOF/ { exit } /Stream underrun/ { n++ } END { print n + 0 }')
    [ "$dry" -eq 0 ] || fail "the player let the stream run dry $dry times inside the clip"
}

# Commands of a log from line FIRST on (1 = the first), as "slot left right ms" lines.
commands_from() { # LOG FIRST
    tail -n +"$2" "$1" 2>/dev/null | awk '{ print $1, $2, $3, $4 }'
}

command_count() { # LOG
    if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# check_pulses LOG FIRST SLOT: the commands from line FIRST on answer the hits of the last
# written clip: every command goes to SLOT with both motors equal, at 0 or at 65535; each "on" is
# followed by an "off" about 100 ms later; the pulses come in one group per hit, a group being one
# pulse or two back to back (the second's "on" within 50 ms of the first's "off"), two for a long
# hit; and the groups keep the hits' spacing, each within 150 ms of the hit's place plus the
# latency the groups share (the hits are 500 ms apart or more). Prints the pulses found; fails
# with what was wrong.
check_pulses() {
    local report
    report=$(commands_from "$1" "$2" | awk -v slot="$3" -v hits="$clip_hits" -v rate=$clip_rate '
        function bad(text) { print "FAIL " text; failed = 1; exit 1 }
        {
            if ($1 != slot) bad("a command to slot " $1 " at " $4 " ms: " $0)
            if ($2 != $3) bad("the motors told different strengths at " $4 " ms: " $0)
            if ($2 != 0 && $2 != 65535) bad("a strength other than 0 and 65535 at " $4 " ms: " $0)
            n++; value[n] = $2; at[n] = $4
        }
        END {
            if (failed) exit 1
            pulses = 0
            for (i = 1; i <= n; i++) {
                if (value[i] != 65535) continue
                if (i == n || value[i + 1] != 0)
                    bad("the \"on\" at " at[i] " ms is not followed by an \"off\"")
                length_ms = at[i + 1] - at[i]
                if (length_ms < 95 || length_ms > 400)
                    bad(sprintf("the pulse at %.1f ms lasted %.1f ms, not about 100",
                                at[i], length_ms))
                pulses++; on[pulses] = at[i]; off[pulses] = at[i + 1]
            }
            groups = 0
            for (p = 1; p <= pulses; p++) {
                if (p > 1 && on[p] - off[p - 1] <= 50) { size[groups]++; continue }
                groups++; start[groups] = on[p]; size[groups] = 1
            }
            count = split(hits, hit, " ")
            line = sprintf("%d pulses in %d groups for %d hits:", pulses, groups, count)
            for (g = 1; g <= groups; g++) line = line sprintf(" %.0f(x%d)", start[g], size[g])
            print line
            if (groups != count) bad(sprintf("%d groups of pulses for %d hits", groups, count))
            # The latency the groups share: the median of each group against its hit.
            for (g = 1; g <= count; g++) {
                split(hit[g], part, ":")
                kind[g] = part[1]; place[g] = part[2] * 1000 / rate
                lag[g] = start[g] - place[g]; sorted[g] = lag[g]
            }
            for (i = 2; i <= count; i++)
                for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
                    t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
                }
            latency = sorted[int((count + 1) / 2)]
            for (g = 1; g <= count; g++) {
                if (lag[g] - latency > 150 || latency - lag[g] > 150)
                    bad(sprintf("hit %d (%s, %.0f ms into the clip) was answered %.0f ms" \
                                " off its place", g, kind[g], place[g], lag[g] - latency))
                if (kind[g] == "long" && size[g] != 2)
                    bad(sprintf("hit %d (long) gave %d pulses, not two back to back", g, size[g]))
                if (kind[g] == "short" && size[g] > 2)
                    bad(sprintf("hit %d (short) gave %d pulses", g, size[g]))
            }
        }') || {
        echo "$report" >&2
        echo "commands from line $2 of $1:" >&2
        commands_from "$1" "$2" >&2
        fail "the pulses do not answer the clip's hits"
    }
    note "$report"
}

# The last command of LOG is "off" and none is "on" from line FIRST on.
check_no_pulse_since() { # LOG FIRST WHAT
    local on
    on=$(commands_from "$1" "$2" | awk '$2 != 0 || $3 != 0' | head -n 1)
    [ -z "$on" ] || fail "a pulse $3: $on"
}

check_motors_off() { # LOG WHAT
    local last
    last=$(tail -n 1 "$1" 2>/dev/null | awk '{ print $2, $3 }')
    [ "$last" = "0 0" ] || fail "the motors were left at '${last:-no command}' $2, not 0 0"
}
