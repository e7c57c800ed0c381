#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them on
# inputs from the project's own fixtures, the built shaders, the saved
# regression inputs (tests/fixtures/fuzz-regressions/) and the shared model
# corpus, in one of two ways:
#
#   scripts/fuzz.sh --replay   # each input through its fuzzer once, in order
#   scripts/fuzz.sh          # a timed campaign, 30 s each
#   scripts/fuzz.sh 3600     # a long one, an hour each
#
# The replay is what ./test.sh runs: the same inputs give the same result
# however busy the machine is. A campaign runs every fuzzer at once on a
# fresh corpus seeded with those inputs and prints each one's executions and
# coverage. Either exits non-zero on a crash, leak, timeout or out-of-memory
# input; a campaign keeps the input in build-fuzz/artifacts/FUZZER/.
#
# FUZZ_ARGS adds libFuzzer options to every campaign (for example "-jobs=4").
# A crash input becomes a regression case: copy it into
# tests/fixtures/fuzz-regressions/FUZZER-KIND/ (model, shader, text or image), where
# the replay and the unit tests run it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

mode=campaign
seconds=30
if [ "${1:-}" = --replay ]; then
  mode=replay
elif [ $# -gt 0 ]; then
  seconds=$1
fi
[[ $# -le 1 && "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] ||
  { echo "usage: $0 [--replay | SECONDS]" >&2; exit 2; }

ensure_packages "${RUN_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

build_dir=build-fuzz
BUILD_TYPE=RelWithDebInfo configure_and_build "$build_dir" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSHADEKIT_BUILD_FUZZERS=ON -DSHADEKIT_BUILD_TESTS=OFF -- --target fuzzers assets
bin="$build_dir/bin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shared_models=../shared/corpus/mqo
regressions=tests/fixtures/fuzz-regressions

# Each fuzzer's inputs, in a fixed order.
shopt -s nullglob globstar
model_inputs=(tests/fixtures/**/*.mqo assets/*.mqo "$regressions"/model/*)
if [ -d "$shared_models" ]; then
  model_inputs+=("$shared_models"/*.mqo)
else
  echo "note: $shared_models is absent; the model inputs are only the project's own files"
fi
shader_inputs=("$bin"/*.vso "$bin"/*.pso tests/fixtures/**/*.vso tests/fixtures/**/*.pso
  "$regressions"/shader/*)
# Text inputs start with a mode byte (bit 0: edge, bit 1: raw code points).
mkdir "$work/text-seeds"
printf '\x00Hello, world' >"$work/text-seeds/ascii"
printf '\x01\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x7D\x82\x51\x81\x44\x82\x4F\x8A\xC2\x8B\xAB' \
  >"$work/text-seeds/shift-jis-edged"
printf '\x02\x41\x00\x00\x00\x42\x30\x00\x00\xFF\xFF\x10\x00' >"$work/text-seeds/code-points"
text_inputs=("$work"/text-seeds/* "$regressions"/text/*)
image_inputs=(tests/fixtures/images/*.{png,jpg,bmp,tga} "$regressions"/image/*
  ../shared/corpus/textured/*.{png,jpg,bmp})
shopt -u nullglob globstar

fuzzers=(model_fuzzer shader_fuzzer text_fuzzer image_fuzzer)
inputs_of() {
  case $1 in
    model_fuzzer) printf '%s\n' "${model_inputs[@]}" ;;
    shader_fuzzer) printf '%s\n' "${shader_inputs[@]}" ;;
    text_fuzzer) printf '%s\n' "${text_inputs[@]}" ;;
    image_fuzzer) printf '%s\n' "${image_inputs[@]}" ;;
  esac
}
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

if [ "$mode" = replay ]; then
  # Given files rather than folders, libFuzzer runs each once and stops. The
  # timeout is per input and only catches a hang.
  status=0
  for fuzzer in "${fuzzers[@]}"; do
    mapfile -t inputs < <(inputs_of "$fuzzer")
    log="$work/$fuzzer.log"
    if "$bin/$fuzzer" -timeout=120 -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1; then
      echo "$fuzzer: ${#inputs[@]} inputs replayed"
    else
      status=1
      echo "$fuzzer FAILED; the end of its log:" >&2
      tail -n 60 "$log" >&2
    fi
  done
  exit "$status"
fi

# Copies the inputs into a corpus directory, under names of their own so that
# files of one name from two folders do not overwrite each other.
seed() {
  local corpus=$1 file
  mkdir -p "$corpus"
  while IFS= read -r file; do
    cp "$file" "$corpus/$(echo "$file" | tr '/' '_')"
  done
}

declare -A max_len=([model_fuzzer]=131072 [shader_fuzzer]=16384 [text_fuzzer]=4096 [image_fuzzer]=1048576)
declare -A dictionary=([model_fuzzer]=fuzz/model.dict [shader_fuzzer]=fuzz/shader.dict)

pids=()
for fuzzer in "${fuzzers[@]}"; do
  inputs_of "$fuzzer" | seed "$work/corpus-$fuzzer"
  artifacts="$build_dir/artifacts/$fuzzer"
  mkdir -p "$artifacts"
  options=()
  [ -n "${dictionary[$fuzzer]:-}" ] && options=(-dict="${dictionary[$fuzzer]}")
  # shellcheck disable=SC2086 # FUZZ_ARGS is a list of options
  "$bin/$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len="${max_len[$fuzzer]}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${options[@]}" ${FUZZ_ARGS:-} "$work/corpus-$fuzzer" >"$work/$fuzzer.log" 2>&1 &
  pids+=($!)
done

status=0
index=0
for fuzzer in "${fuzzers[@]}"; do
  result=0
  wait "${pids[$index]}" || result=$?
  index=$((index + 1))
  log="$work/$fuzzer.log"
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  echo "$fuzzer: ${executions:-?} executions, ${coverage:-no coverage reported}"
  if [ "$result" -ne 0 ]; then
    status=1
    echo "$fuzzer FAILED (exit $result); the end of its log:" >&2
    tail -n 60 "$log" >&2
    echo "inputs kept in $build_dir/artifacts/$fuzzer/:" >&2
    ls "$build_dir/artifacts/$fuzzer" >&2
  fi
done
exit "$status"
