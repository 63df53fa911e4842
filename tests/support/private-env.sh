#!/usr/bin/env bash
# Runs a test with names of its own: a scratch HOME (and with it the user's settings),
# TMPDIR, XDG_RUNTIME_DIR (the single-instance objects), a machine registry file and a
# shared-block name that nothing else uses, whatever the caller's shell has set (the
# KorControl demo has users set the last two). A test may still set its own inside; what it
# leaves alone can never touch the user's or another run's. The stand-in Manager's extra
# options and the stand-in vendor library's directory are cleared for the same reason.
#   private-env.sh NAME -- command [args...]
set -euo pipefail
name=$1
shift
[[ "${1:-}" == "--" ]] && shift

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kortest-$name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"
mkdir -m 0700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache"
export TMPDIR="$scratch/tmp"
export XDG_RUNTIME_DIR="$scratch/runtime"
export KORVAN_REGISTRY_FILE="$scratch/machine.reg"
export KORVAN_SHARED_BLOCK_NAME="Local\\kortest_${name}_$$"
unset KORVAN_MANAGER_OPTIONS GRDDRV_STANDIN_DIR
"$@"
