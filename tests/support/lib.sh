# shellcheck shell=bash
# shellcheck disable=SC2034 # the variables set here are read by the scripts that source it
# Shell helpers shared by run.sh, the demos (scripts/) and the Wine tests (tests/win/).
# Sourced, never run; every wait is bounded in tries.
#
# Displays and windows:
#   kor_have_display                 true when DISPLAY names a display that answers
#   kor_start_xvfb GEOMETRY LOG      a virtual display (Xvfb) of the given WxHxD; exports DISPLAY,
#                                    sets kor_xvfb_pid; fails after 20 s without it
#   kor_start_window_manager LOG     openbox on DISPLAY, waited for up to 5 s; sets kor_wm_pid
#   kor_windows TITLE                the visible windows whose title matches the pattern TITLE
#   kor_press WINDOW KEYS...         activates WINDOW, then presses KEYS (Wine takes keys from
#                                    the active window only)
#   kor_screenshot WINDOW FILE TEXT  a picture of WINDOW in FILE, then prints "TEXT: FILE"
#   kor_poll TRIES COMMAND...        runs COMMAND every 0.1 s until it succeeds, at most TRIES times
# Network namespaces (inside a namespace where this shell may add interfaces):
#   kor_in_private_netns             true unless this shell shares the network of process 1
#   kor_bind_name_files HOSTS RESOLV mounts the files over /etc/hosts and /etc/resolv.conf
#                                    (an empty name leaves that one alone)
#   kor_host N                       a namespace for the machine 10.63.N.2, cabled by a veth pair
#                                    (monN here, lanN there) to this namespace's 10.63.N.1; its
#                                    holder's pid goes to kor_hosts[N]
#   kor_on N COMMAND...              runs COMMAND in host N's network namespace
#   kor_stop_hosts                   ends every host (their cables go with them)
# Wine:
#   kor_wine_tools                   sets wine and wineserver (KOR_WINE, KOR_WINESERVER, given by
#                                    CMake; Debian's places otherwise) and exports the DLL overrides

kor_have_display() {
    [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1
}

kor_xvfb_pid=""
kor_start_xvfb() {
    local geometry=$1 log=$2 display
    exec 5< <(exec Xvfb -displayfd 1 -screen 0 "$geometry" -nolisten tcp 2>"$log")
    kor_xvfb_pid=$!
    read -r -t 20 display <&5 || { exec 5<&-; return 1; }
    exec 5<&-
    export DISPLAY=":$display"
}

kor_wm_pid=""
kor_start_window_manager() {
    openbox --sm-disable >"$1" 2>&1 &
    kor_wm_pid=$!
    for _ in $(seq 50); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        sleep 0.1
    done
}

kor_windows() {
    xdotool search --onlyvisible --name "$1" 2>/dev/null || true
}

kor_press() {
    local window=$1
    shift
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    sleep 0.3
    xdotool key "$@"
}

kor_screenshot() {
    import -window "$1" "$2" && echo "$3: $2"
}

kor_poll() {
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

kor_in_private_netns() {
    [[ "$(readlink /proc/self/ns/net)" != "$(readlink /proc/1/ns/net 2>/dev/null || echo none)" ]]
}

kor_bind_name_files() {
    [[ -z "$1" ]] || mount --bind "$1" /etc/hosts
    [[ -z "$2" ]] || mount --bind "$2" /etc/resolv.conf
}

kor_hosts=()
kor_host() {
    local n=$1 own_net
    own_net=$(readlink /proc/self/ns/net)
    unshare --net sleep infinity &
    kor_hosts[n]=$!
    for _ in $(seq 100); do
        [[ "$(readlink "/proc/${kor_hosts[n]}/ns/net" 2>/dev/null)" != "$own_net" ]] && break
        sleep 0.05
    done
    ip link add "mon$n" type veth peer name "lan$n"
    ip link set "lan$n" netns "${kor_hosts[n]}"
    ip addr add "10.63.$n.1/24" dev "mon$n"
    ip link set "mon$n" up
    kor_on "$n" ip link set lo up
    kor_on "$n" ip addr add "10.63.$n.2/24" dev "lan$n"
    kor_on "$n" ip link set "lan$n" up
    kor_on "$n" ip route add default dev "lan$n"
}

kor_on() {
    local n=$1
    shift
    nsenter --net="/proc/${kor_hosts[n]}/ns/net" -- "$@"
}

kor_stop_hosts() {
    local pid
    for pid in "${kor_hosts[@]}"; do kill "$pid" 2>/dev/null || true; done
}

kor_wine_tools() {
    wine=${KOR_WINE:-/usr/lib/wine/wine64}
    wineserver=${KOR_WINESERVER:-/usr/lib/wine/wineserver}
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}
