#!/usr/bin/env bash
# run.sh [--fresh] TARGET SEEDS WORK [libFuzzer options...]
# Runs a fuzz target over its seed corpus and what earlier runs in WORK found. New inputs go to
# WORK/corpus and findings (crash-*, timeout-*, oom-*) to WORK/findings; the seeds in the tree are
# only read. --fresh starts WORK/corpus empty, so that a bounded run does the same work every time.
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then
  fresh=1
  shift
fi
target=$1 seeds=$2 work=$3
shift 3
if [ $fresh -eq 1 ]; then
  rm -rf "$work/corpus"
fi
mkdir -p "$work/corpus" "$work/findings"
exec "$target" -artifact_prefix="$work/findings/" -print_final_stats=1 "$@" "$work/corpus" "$seeds"
