#!/usr/bin/env bash
# Clean, minimal Debian roots for tests, made once with debootstrap and kept outside the clone.
#   tools/clean-root.sh make RECIPE
#       makes the root of RECIPE unless it is already there, and prints its path
#   tools/clean-root.sh run RECIPE [OPTION]... -- COMMAND [ARG]...
#       makes the root if needed, then runs COMMAND inside it and exits with its status
#       --bind DIR        DIR (of this machine) at the same path inside, writable
#       --env NAME=VALUE  sets NAME inside; --env NAME passes on this shell's NAME
#       --chdir DIR       where COMMAND starts (by default this shell's folder, when it is bound,
#                         else /)
#       --no-network      a network of its own with only the loopback device: no way out, and no
#                         meeting this machine's servers on abstract socket names (X displays)
#       --keep            writes go into the cached root itself (only for making it); without it
#                         they go to a throw-away layer, so every run starts from the same root
#   tools/clean-root.sh recipes
#       the recipes and the root each would use
# Recipes (recipe_* below): debian12 and debian13, bare minbase; wine, Debian 13 with Wine and
# what the Windows tests need beside it (a sound server, Xvfb, X tools, Wine's 32-bit DLLs).
#
# Roots live in $THRUMLET_ROOTS (by default ${XDG_CACHE_HOME:-$HOME/.cache}/thrumlet/roots), each
# named after its recipe and a hash of everything that makes it, so that a changed recipe makes a
# new root and every clone of any branch shares the unchanged ones. A root is made in a temporary
# folder and renamed into place under a lock, so a caller sees a whole root or none; concurrent
# callers wait for the one making it. The packages come from the mirror this machine's apt uses.
#
# A command runs in its own mount and process namespaces: /proc, /dev, /sys, a private /tmp,
# /run and /dev/shm, the bound folders, and the root itself under a throw-away layer. When the
# command ends, or this script's process is killed by any signal, the kernel ends every process
# started inside and drops every mount: nothing stays mounted or running. Needs root.
set -euo pipefail
shopt -s inherit_errexit # a failure inside $(...) ends the script too

die() {
    echo "clean-root: $*" >&2
    exit 1
}

# --- Recipes: each prints the suite, then the packages, then the steps that follow apt, as one
# text that the root's hash covers. Keep them plain: the text is the recipe.

recipe_debian12() {
    echo "suite bookworm"
}

recipe_debian13() {
    echo "suite trixie"
}

recipe_wine() {
    echo "suite trixie"
    echo "docs none"
    echo "packages wine64 wine fonts-wine pulseaudio pulseaudio-utils xvfb xauth x11-utils xdotool"
    echo "packages procps x11-apps"
    # Debian's amd64 Wine ships only zlib1.dll among its 32-bit Windows DLLs; Wine's WoW64 mode
    # runs 32-bit programs in a 64-bit process with the rest, which come with libwine:i386.
    echo "step wine_i386_dlls"
    echo "step wine_prefix"
}

step_wine_i386_dlls() {
    dpkg --add-architecture i386
    apt-get update -qq
    cd /tmp
    apt-get download -qq libwine:i386
    dpkg-deb -x libwine_*_i386.deb /tmp/libwine-i386
    cp -an /tmp/libwine-i386/usr/lib/i386-linux-gnu/wine/i386-windows/. \
        /usr/lib/x86_64-linux-gnu/wine/i386-windows/
    rm -rf /tmp/libwine-i386 libwine_*_i386.deb
    dpkg --remove-architecture i386
    apt-get update -qq
    # A 32-bit program started by another (by explorer, say) is started through the 32-bit
    # loader, which here is the 64-bit one in WoW64 mode, as a program started directly is.
    ln -s wine64 /usr/lib/wine/wine
}

# The prefix every session of tools/wine-root.sh starts from, made once here: a prefix made at
# each start costs seconds. No .NET or web engine, no desktop menu entries; the window frame's
# glyphs and the dialogs' font as Windows has them.
step_wine_prefix() {
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export XDG_RUNTIME_DIR=/tmp
    { wine wineboot -i &&
        wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d '' /f &&
        wineserver -w; } >/tmp/wineboot.log 2>&1 || { cat /tmp/wineboot.log >&2 && exit 1; }
    cp /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma*.ttf \
        /root/.wine/drive_c/windows/Fonts/
}

# --- Making a root

roots_dir() {
    echo "${THRUMLET_ROOTS:-${XDG_CACHE_HOME:-$HOME/.cache}/thrumlet/roots}"
}

text_of_recipe() {
    declare -F "recipe_$1" >/dev/null || die "no recipe $1 (tools/clean-root.sh recipes lists them)"
    "recipe_$1"
}

# The hash covers the recipe and the code that carries it out, so a change to either makes a new
# root; the mirror is not part of it (a root from another mirror is the same root).
root_path() {
    local text steps
    text=$(text_of_recipe "$1")
    steps=$(sed -n 's/^step //p' <<<"$text" | while read -r step; do declare -f "step_$step"; done)
    local hash
    hash=$(printf '%s\n' "$text" "$steps" "$(declare -f build_root install_packages)" |
        sha256sum | cut -c1-12)
    echo "$(roots_dir)/$1-$hash"
}

# The Debian mirror this machine's apt uses, from its deb822 sources or its sources.list.
host_mirror() {
    local uri
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' |
        grep -v -- '-security' | head -n 1 || true)
    if [ -z "$uri" ]; then
        uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -nE 's/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\2/p' |
            grep -v -- '-security' | head -n 1 || true)
    fi
    [ -n "$uri" ] || die "found no Debian mirror in this machine's apt sources"
    echo "${uri%/}"
}

install_packages() { # root, mirror, suite, docs (none or all), packages...
    local root=$1 mirror=$2 suite=$3 docs=$4
    shift 4
    # The release's own suite and its updates; a root made for tests needs nothing else.
    cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
EOF
    # A recipe whose root nothing reads documentation in goes without it; the bare roots keep
    # it, as a user's system does, so that a package's own documents are installed there.
    if [ "$docs" = none ]; then
        cat >"$root/etc/dpkg/dpkg.cfg.d/01-thrumlet-nodoc" <<'EOF'
path-exclude=/usr/share/doc/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
EOF
    fi
    in_root "$root" keep / -- apt-get update -qq
    if [ $# -gt 0 ]; then
        in_root "$root" keep / DEBIAN_FRONTEND=noninteractive -- \
            apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    fi
}

build_root() { # recipe, final path
    local recipe=$1 final=$2 text mirror suite
    text=$(text_of_recipe "$recipe")
    suite=$(sed -n 's/^suite //p' <<<"$text")
    mirror=$(host_mirror)
    # Not local: the exit trap below may run after this function has returned.
    tmp=$(mktemp -d "$(dirname "$final")/.making-$recipe.XXXXXX")
    # apt fetches as its own user, who must reach the root's lists.
    chmod 755 "$tmp"
    # A root left half made by a killed caller goes with that caller's next try.
    trap 'rm -rf --one-file-system "${tmp:?}" "${tmp:?}.log"' EXIT
    echo "clean-root: making $recipe ($suite from $mirror) in $final" >&2
    # In a mount namespace of its own: what debootstrap mounts in the new root (/proc, /sys) is
    # never seen here, and goes with it even when it is killed.
    unshare --mount --propagation private debootstrap --variant=minbase \
        --keyring=/usr/share/keyrings/debian-archive-keyring.gpg "$suite" "$tmp" "$mirror" \
        >"$tmp.log" 2>&1 ||
        { tail -n 20 "$tmp.log" >&2; rm -f "$tmp.log"; die "debootstrap failed"; }
    rm -f "$tmp.log"
    local packages
    read -ra packages <<<"$(sed -n 's/^packages //p' <<<"$text" | tr '\n' ' ')"
    local docs
    docs=$(sed -n 's/^docs //p' <<<"$text")
    install_packages "$tmp" "$mirror" "$suite" "${docs:-all}" "${packages[@]}"
    local step
    for step in $(sed -n 's/^step //p' <<<"$text"); do
        in_root "$tmp" keep / -- bash -euo pipefail -c "$(declare -f "step_$step"); step_$step"
    done
    in_root "$tmp" keep / -- apt-get clean
    printf '%s\n' "$text" >"$tmp/.thrumlet-recipe"
    mv -T "$tmp" "$final"
    trap - EXIT
}

make_root() {
    [ "$(id -u)" -eq 0 ] || die "making and entering a clean root needs root (run as root)"
    local final
    final=$(root_path "$1")
    if [ ! -d "$final" ]; then
        command -v debootstrap >/dev/null || die "debootstrap is not installed (tools/install-deps.sh test)"
        mkdir -p "$(dirname "$final")"
        # One maker at a time for each recipe; the others wait and then find it made.
        exec {lock}>"$(roots_dir)/.$1.lock"
        flock "$lock"
        if [ ! -d "$final" ]; then
            # Holding the lock, any half-made root of this recipe is one whose maker was killed.
            rm -rf --one-file-system "$(roots_dir)/.making-$1".*
            build_root "$1" "$final"
            # Roots of older recipes, kept while other branches may still use them.
            find "$(roots_dir)" -mindepth 1 -maxdepth 1 -name "$1-*" ! -path "$final" -mtime +14 \
                -exec rm -rf --one-file-system {} +
        fi
        exec {lock}>&-
    fi
    touch "$final" # when it was last used, for the clearing above
    echo "$final"
}

# --- Running in a root

# Runs in the new namespaces, as their first process, before the command: mounts, then the command
# as a child, so that this process (the namespace's init) passes the signals it gets on to it.
# Arguments: root, keep, layer mount point, chdir, network, bind count, binds..., environment...,
# --, command...
namespace_init() {
    local root=$1 keep=$2 layer=$3 chdir=$4 network=$5 count=$6
    shift 6
    local binds=("${@:1:count}")
    shift "$count"
    local environment=()
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    mount --make-rprivate /
    # Only the loopback device: nothing inside reaches out or meets a server of this machine,
    # not even one listening on an abstract socket name (an X display), which mounts do not hide.
    [ "$network" = shared ] || ip link set lo up
    local top=$root
    if [ "$keep" = layer ]; then
        # The root seen through an overlay whose upper half lives in memory and goes with the
        # namespace: the cached root stays as it was made. The mount point is an empty folder
        # beside the roots, the same for every run: each namespace mounts its own memory there.
        mount -t tmpfs -o mode=755 layer "$layer"
        mkdir "$layer/upper" "$layer/work" "$layer/merged"
        mount -t overlay overlay \
            -o "lowerdir=$root,upperdir=$layer/upper,workdir=$layer/work" "$layer/merged"
        top=$layer/merged
    fi
    mount -t proc proc "$top/proc"
    mount --rbind /dev "$top/dev"
    mount -t tmpfs -o mode=1777 shm "$top/dev/shm"
    mount --rbind /sys "$top/sys"
    mount -t tmpfs -o mode=1777 tmp "$top/tmp"
    mount -t tmpfs -o mode=755 run "$top/run"
    mkdir -m 1777 "$top/run/lock"
    local dir
    for dir in "${binds[@]}"; do
        mkdir -p "$top$dir"
        mount --rbind "$dir" "$top$dir"
    done
    # Keep the caller's stdin: an asynchronous command would otherwise read /dev/null.
    exec 3<&0
    chroot "$top" /usr/bin/env -i "${environment[@]}" /bin/sh -c \
        'cd "$1" 2>/dev/null || cd /; shift; exec "$@"' sh "$chdir" "$@" <&3 3<&- &
    local child=$!
    exec 3<&-
    wait_passing_signals "$child" "kill -TERM $child 2>/dev/null"
    exit
}

# Waits for PID and returns its status; TERM, INT or HUP meanwhile run FORWARD, and the wait goes
# on (a trapped signal ends wait early, with a status over 128, while PID goes on).
wait_passing_signals() { # PID FORWARD
    local status
    trap "$2" TERM INT HUP
    while true; do
        wait "$1" && status=0 || status=$?
        kill -0 "$1" 2>/dev/null || break
    done
    trap - TERM INT HUP
    return "$status"
}

# in_root ROOT keep|layer CHDIR [NAME=VALUE]... -- COMMAND...: COMMAND in ROOT, binds in $binds.
in_root() {
    local root=$1 keep=$2 chdir=$3
    shift 3
    local layer
    layer=$(dirname "$root")/.layer
    mkdir -p "$layer"
    local environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        HOME=/root LANG=C.UTF-8)
    [ -z "${TERM:-}" ] || environment+=("TERM=$TERM")
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    # unshare --fork ignores SIGTERM and SIGINT while it waits, so this process stays in between:
    # it passes those on to the namespace's init (unshare's one child), and if it dies otherwise,
    # even by SIGKILL, unshare gets SIGKILL (setpriv --pdeathsig) and, through --kill-child, the
    # init too: the kernel then ends everything inside and drops its mounts.
    exec 3<&0
    local private_network=()
    [ "$network" = shared ] || private_network=(--net)
    setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --kill-child \
        "${private_network[@]}" -- \
        bash -c "$(declare -f namespace_init wait_passing_signals); namespace_init \"\$@\"" \
        namespace_init \
        "$root" "$keep" "$layer" "$chdir" "$network" "${#binds[@]}" "${binds[@]}" "${environment[@]}" -- \
        "$@" <&3 3<&- &
    local namespace=$!
    exec 3<&-
    wait_passing_signals "$namespace" "pkill -TERM -P $namespace"
}

run_command() {
    local recipe=$1
    shift
    binds=()
    local environment=() keep=layer chdir=
    while [ $# -gt 0 ]; do
        case $1 in
        --bind)
            [ -d "${2:-}" ] || die "--bind ${2:-}: no such folder"
            binds+=("$(realpath "$2")")
            shift 2
            ;;
        --env)
            case ${2:-} in
            *=*) environment+=("$2") ;;
            '') die "--env needs NAME or NAME=VALUE" ;;
            *) [ -z "${!2+set}" ] || environment+=("$2=${!2}") ;;
            esac
            shift 2
            ;;
        --chdir) chdir=${2:-} && shift 2 ;;
        --keep) keep=keep && shift ;;
        --no-network) network=private && shift ;;
        --) shift && break ;;
        *) die "run: unknown option $1 (see the top of tools/clean-root.sh)" ;;
        esac
    done
    [ $# -gt 0 ] || die "run: no command (tools/clean-root.sh run RECIPE [OPTION]... -- COMMAND...)"
    if [ -z "$chdir" ]; then
        chdir=/
        local dir
        for dir in "${binds[@]}"; do
            case $PWD/ in "$dir"/*) chdir=$PWD ;; esac
        done
    fi
    local root
    root=$(make_root "$recipe")
    in_root "$root" "$keep" "$chdir" "${environment[@]}" -- "$@"
}

main() {
    binds=()
    network=shared
    case "${1:-}" in
    make)
        [ $# -eq 2 ] || die "usage: tools/clean-root.sh make RECIPE"
        make_root "$2"
        ;;
    run)
        [ $# -ge 2 ] || die "usage: tools/clean-root.sh run RECIPE [OPTION]... -- COMMAND..."
        shift
        run_command "$@"
        ;;
    recipes)
        for recipe in $(declare -F | sed -n 's/^declare -f recipe_//p'); do
            echo "$recipe $(root_path "$recipe")"
        done
        ;;
    *)
        sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
        exit 2
        ;;
    esac
}

# Parsed whole before it runs, so that editing this file cannot change a run in progress.
main "$@"
exit
