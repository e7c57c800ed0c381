#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 30), all at once, on a fresh corpus seeded from the
# project's own fixtures, the built shaders and the shared model corpus.
# Prints each fuzzer's executions and coverage; exits non-zero when any
# fuzzer found a crash, leak, timeout or out-of-memory input, whose input is
# then kept in build-fuzz/artifacts/FUZZER/.
#
#   scripts/fuzz.sh          # a quick run, 30 s each
#   scripts/fuzz.sh 3600     # a long run, an hour each
#
# FUZZ_ARGS adds libFuzzer options to every run (for example "-jobs=4").
# A crash input becomes a regression case: copy it into
# tests/fixtures/fuzz-regressions/FUZZER-KIND/ (model, shader, text or image), where
# the unit tests run it through the same checks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

seconds=${1:-30}
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }

# clang with libFuzzer's runtime, and llvm-symbolizer for readable reports.
FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)
ensure_packages "${RUN_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

build_dir=build-fuzz
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPLATFORM_BUILD_FUZZERS=ON -DPLATFORM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target fuzzers assets
bin="$build_dir/bin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shared_models=../shared/corpus/mqo
regressions=tests/fixtures/fuzz-regressions

# Copies the files that exist into a corpus directory, under names of their
# own so that files of one name from two folders do not overwrite each other.
seed() {
  local corpus=$1 file
  shift
  mkdir -p "$corpus"
  for file in "$@"; do
    [ -f "$file" ] && cp "$file" "$corpus/$(echo "$file" | tr '/' '_')"
  done
  true
}

shopt -s nullglob globstar
seed "$work/model" tests/fixtures/**/*.mqo assets/*.mqo "$bin"/*.mqo "$regressions"/model/*
if [ -d "$shared_models" ]; then
  seed "$work/model" "$shared_models"/*.mqo
else
  echo "note: $shared_models is absent; the model corpus has only the project's own files"
fi
seed "$work/shader" "$bin"/*.vso "$bin"/*.pso tests/fixtures/**/*.vso tests/fixtures/**/*.pso \
  "$regressions"/shader/*
seed "$work/text" "$regressions"/text/*
seed "$work/image" tests/fixtures/images/*.{png,jpg,bmp,tga} "$regressions"/image/* ../shared/corpus/textured/*.png \
  ../shared/corpus/textured/*.jpg ../shared/corpus/textured/*.bmp
# Text inputs start with a mode byte (bit 0: edge, bit 1: raw code points).
printf '\x00Hello, world' >"$work/text/ascii"
printf '\x01\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x7D\x82\x51\x81\x44\x82\x4F\x8A\xC2\x8B\xAB' \
  >"$work/text/shift-jis-edged"
printf '\x02\x41\x00\x00\x00\x42\x30\x00\x00\xFF\xFF\x10\x00' >"$work/text/code-points"
shopt -u nullglob globstar

declare -A max_len=([model_fuzzer]=131072 [shader_fuzzer]=16384 [text_fuzzer]=4096 [image_fuzzer]=1048576)
declare -A corpus=([model_fuzzer]=model [shader_fuzzer]=shader [text_fuzzer]=text [image_fuzzer]=image)

pids=()
for fuzzer in model_fuzzer shader_fuzzer text_fuzzer image_fuzzer; do
  artifacts="$build_dir/artifacts/$fuzzer"
  mkdir -p "$artifacts"
  dictionary=()
  [ -f "fuzz/${corpus[$fuzzer]}.dict" ] && dictionary=(-dict="fuzz/${corpus[$fuzzer]}.dict")
  # shellcheck disable=SC2086 # FUZZ_ARGS is a list of options
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$bin/$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len="${max_len[$fuzzer]}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${dictionary[@]}" ${FUZZ_ARGS:-} "$work/${corpus[$fuzzer]}" >"$work/$fuzzer.log" 2>&1 &
  pids+=($!)
done

status=0
index=0
for fuzzer in model_fuzzer shader_fuzzer text_fuzzer image_fuzzer; do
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
