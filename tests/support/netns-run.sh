#!/usr/bin/env bash
# Runs a command inside a private user, mount, IPC and network namespace: loopback only,
# no route to the machine's network and no way to its resolver.
#   netns-run.sh [--veth] [--hosts FILE] [--resolv FILE] -- command [args...]
# --veth adds two connected interfaces, 10.61.1.1/24 and 10.61.2.1/24, and exports
# their addresses in KOR_TEST_IFACE_ADDRS, and a default route through the first. --hosts and --resolv replace /etc/hosts and
# /etc/resolv.conf inside the namespace; by default the resolver is 127.0.0.1, where
# nothing answers unless the test starts a server there.
set -euo pipefail

if [[ "${KOR_NETNS_STAGE:-}" != "inside" ]]; then
    KOR_NETNS_STAGE=inside exec unshare --user --map-root-user --net --mount --ipc -- "$BASH" "$0" "$@"
fi
unset KOR_NETNS_STAGE

veth=0
hosts=""
resolv=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --veth) veth=1; shift ;;
        --hosts) hosts="$2"; shift 2 ;;
        --resolv) resolv="$2"; shift 2 ;;
        --) shift; break ;;
        *) echo "netns-run: unknown option $1" >&2; exit 64 ;;
    esac
done

ip link set lo up
if [[ $veth == 1 ]]; then
    ip link add kortest0 type veth peer name kortest1
    ip addr add 10.61.1.1/24 dev kortest0
    ip addr add 10.61.2.1/24 dev kortest1
    ip link set kortest0 up
    ip link set kortest1 up
    # A default route inside the namespace, so that a plain send to 255.255.255.255 (as a
    # Manager makes it) has a way out; it leads only to the veth peer.
    ip route add default dev kortest0
    export KOR_TEST_IFACE_ADDRS="10.61.1.1 10.61.2.1"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [[ -z "$resolv" ]]; then
    resolv="$scratch/resolv.conf"
    echo "nameserver 127.0.0.1" > "$resolv"
fi
mount --bind "$resolv" /etc/resolv.conf
if [[ -n "$hosts" ]]; then
    mount --bind "$hosts" /etc/hosts
fi

# Wine's sockets live in its server process: a private prefix gives this namespace its own.
export WINE_PRIVATE_PREFIX=1
# Tests that must never reach the real network check this before they start.
export KOR_TEST_NETNS=1
"$@"
