#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them on
# inputs from the project's own fixtures, the built shaders and their
# sources, the seeds in fuzz/seeds/, the saved regression inputs
# (tests/fixtures/fuzz-regressions/) and the shared model corpus, in one of
# two ways:
#
#   scripts/fuzz.sh --replay   # each input through its fuzzer once, in order
#   scripts/fuzz.sh          # a timed campaign, 30 s each
#   scripts/fuzz.sh 600      # ten minutes each
#   scripts/fuzz.sh 600 image_fuzzer   # the fuzzers named only
#
# The replay is what ./test.sh runs: the same inputs give the same result
# however busy the machine is. A campaign runs the fuzzers FUZZ_PARALLEL at a
# time (4 unless set) on fresh corpora seeded with those inputs and prints
# each one's executions and coverage. Either exits non-zero on a crash, leak,
# timeout or out-of-memory input; a campaign keeps the input in
# build-fuzz/artifacts/FUZZER/.
#
# FUZZ_ARGS adds libFuzzer options to every campaign (for example "-jobs=4");
# FUZZ_CORPUS names the shared corpus where it is not ../shared/corpus.
# A crash input becomes a regression case: copy it into
# tests/fixtures/fuzz-regressions/KIND/ (model, shader, text, image,
# assembler, utf8, settings, model-file, texture-name), where the replay and
# the unit tests run it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

mode=campaign
seconds=30
if [ "${1:-}" = --replay ]; then
  mode=replay
  shift
elif [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
# The fuzzers named after the mode, or all.
only=("$@")
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] ||
  { echo "usage: $0 [--replay | SECONDS] [FUZZER...]" >&2; exit 2; }

ensure_packages "${RUN_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

build_dir=build-fuzz
BUILD_TYPE=RelWithDebInfo configure_and_build "$build_dir" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSHADEKIT_BUILD_FUZZERS=ON -DSHADEKIT_BUILD_TESTS=OFF -- --target fuzzers assets \
  shader-assembler
bin="$build_dir/bin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shared_corpus=${FUZZ_CORPUS:-../shared/corpus}
shared_models=$shared_corpus/mqo
regressions=tests/fixtures/fuzz-regressions

# Each fuzzer's inputs, in a fixed order.
shopt -s nullglob globstar
model_inputs=(tests/fixtures/**/*.mqo assets/*.mqo "$regressions"/model/*)
if [ -d "$shared_models" ]; then
  model_inputs+=("$shared_models"/*.mqo)
else
  echo "note: $shared_models is absent; the model inputs are only the project's own files"
fi
# (The project's hand-written shaders are fixtures: tests/fixtures/hand_written/.)
assembly_inputs=(tests/fixtures/**/*.?sa fuzz/seeds/*.?sa
  "$regressions"/assembler/*)
# The seeds of shader model 3 and flow control, as bytecode.
mkdir "$work/shader-seeds"
for source in fuzz/seeds/*.?sa; do
  name=$(basename "$source")
  "$bin/shader-assembler" "$source" "$work/shader-seeds/${name%.?sa}.${name: -3:1}so"
done
shader_inputs=("$bin"/*.vso "$bin"/*.pso tests/fixtures/**/*.vso tests/fixtures/**/*.pso
  "$work"/shader-seeds/* "$regressions"/shader/*)
# Text inputs start with a mode byte (bit 0: edge, bit 1: raw code points).
mkdir "$work/text-seeds"
printf '\x00Hello, world' >"$work/text-seeds/ascii"
printf '\x01\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x7D\x82\x51\x81\x44\x82\x4F\x8A\xC2\x8B\xAB' \
  >"$work/text-seeds/shift-jis-edged"
printf '\x02\x41\x00\x00\x00\x42\x30\x00\x00\xFF\xFF\x10\x00' >"$work/text-seeds/code-points"
text_inputs=("$work"/text-seeds/* "$regressions"/text/*)
mkdir "$work/utf8-seeds"
printf 'caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80' >"$work/utf8-seeds/valid"
printf '\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82' >"$work/utf8-seeds/invalid"
utf8_inputs=("$work"/utf8-seeds/* "$regressions"/utf8/*)
# Settings inputs: the values in the order of fuzz/input_checks.h, NUL apart.
mkdir "$work/settings-seeds"
printf '250\0000\000/tmp/captures\0001,157,20\000glsl120' >"$work/settings-seeds/all"
printf 'x\000yes\000\000,,0,\000arb1' >"$work/settings-seeds/malformed"
settings_inputs=("$work"/settings-seeds/* "$regressions"/settings/*)
# Texture names as models write them, for the folder of fuzz/input_checks.h.
mkdir "$work/texture-name-seeds"
printf 'crate.png' >"$work/texture-name-seeds/beside"
printf 'textures\\WOOD.png' >"$work/texture-name-seeds/below-case"
printf 'C:\\art\\crate.png' >"$work/texture-name-seeds/absolute"
printf '../../crate.png' >"$work/texture-name-seeds/escaping"
printf '\x96\xD8\x96\xDA.png' >"$work/texture-name-seeds/shift-jis"
texture_name_inputs=("$work"/texture-name-seeds/* "$regressions"/texture-name/*)
# The model file reader takes the same models, and those kept for it.
model_file_inputs=("${model_inputs[@]}" "$regressions"/model-file/*)
image_inputs=(tests/fixtures/images/*.{png,jpg,bmp,tga} "$regressions"/image/*
  "$shared_corpus"/textured/*.{png,jpg,bmp})
# HLSL inputs start with a profile byte ('\x03' is ps_2_0, '\x00' vs_2_0).
# The project's own shaders come with the register header in place of their
# #include, which the fuzzer answers with the input itself.
mkdir "$work/hlsl-seeds"
for source in tests/fixtures/hlsl/*.hlsl assets/*.hlsl platform/library/builtin_shaders/*.hlsl \
  examples/shaders/*.hlsl; do  # crash inputs: tests/fixtures/hlsl/fuzz-regressions/
  text=$(sed -e '/#include "shadekit.hlsli"/{r platform/include/shadekit.hlsli' -e 'd}' "$source")
  { printf '\x03'; printf '%s\n' "$text"; } >"$work/hlsl-seeds/ps-$(basename "$source")"
  { printf '\x00'; printf '%s\n' "$text"; } >"$work/hlsl-seeds/vs-$(basename "$source")"
done
hlsl_inputs=("$work"/hlsl-seeds/* tests/fixtures/hlsl/fuzz-regressions/*)
shopt -u nullglob globstar

fuzzers=(model_fuzzer model_file_fuzzer shader_fuzzer assembler_fuzzer text_fuzzer utf8_fuzzer
  settings_fuzzer texture_name_fuzzer image_fuzzer hlsl_fuzzer)
if [ ${#only[@]} -gt 0 ]; then
  for fuzzer in "${only[@]}"; do
    [[ " ${fuzzers[*]} " == *" $fuzzer "* ]] || { echo "$0: no fuzzer $fuzzer" >&2; exit 2; }
  done
  fuzzers=("${only[@]}")
fi
inputs_of() {
  case $1 in
    model_fuzzer) printf '%s\n' "${model_inputs[@]}" ;;
    model_file_fuzzer) printf '%s\n' "${model_file_inputs[@]}" ;;
    shader_fuzzer) printf '%s\n' "${shader_inputs[@]}" ;;
    assembler_fuzzer) printf '%s\n' "${assembly_inputs[@]}" ;;
    text_fuzzer) printf '%s\n' "${text_inputs[@]}" ;;
    utf8_fuzzer) printf '%s\n' "${utf8_inputs[@]}" ;;
    settings_fuzzer) printf '%s\n' "${settings_inputs[@]}" ;;
    texture_name_fuzzer) printf '%s\n' "${texture_name_inputs[@]}" ;;
    image_fuzzer) printf '%s\n' "${image_inputs[@]}" ;;
    hlsl_fuzzer) printf '%s\n' "${hlsl_inputs[@]}" ;;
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

# The model file reader takes whole files, far past what the model fuzzer
# parses in memory.
declare -A max_len=([model_fuzzer]=131072 [model_file_fuzzer]=1048576 [shader_fuzzer]=16384
  [assembler_fuzzer]=16384 [text_fuzzer]=4096 [utf8_fuzzer]=4096 [settings_fuzzer]=1024
  [texture_name_fuzzer]=1024 [image_fuzzer]=1048576 [hlsl_fuzzer]=16384)
declare -A dictionary=([model_fuzzer]=fuzz/model.dict [model_file_fuzzer]=fuzz/model.dict
  [shader_fuzzer]=fuzz/shader.dict [assembler_fuzzer]=fuzz/assembler.dict)
parallel=${FUZZ_PARALLEL:-4}

# Each runs in a folder of its own: with -jobs, libFuzzer writes its log to
# fuzz-N.log in the working folder.
start_campaign() {
  local fuzzer=$1 root=$PWD run="$work/run-$1" artifacts="$PWD/$build_dir/artifacts/$1" options=()
  inputs_of "$fuzzer" | seed "$work/corpus-$fuzzer"
  mkdir -p "$artifacts" "$run"
  [ -n "${dictionary[$fuzzer]:-}" ] && options=(-dict="$root/${dictionary[$fuzzer]}")
  local result=0
  # shellcheck disable=SC2086 # FUZZ_ARGS is a list of options
  (cd "$run" && "$root/$bin/$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len="${max_len[$fuzzer]}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${options[@]}" ${FUZZ_ARGS:-} "$work/corpus-$fuzzer") >"$work/$fuzzer.log" 2>&1 || result=$?
  cat "$run"/fuzz-*.log >>"$work/$fuzzer.log" 2>/dev/null || true
  return "$result"
}

report() {
  local fuzzer=$1 result=$2 log="$work/$1.log" executions coverage
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  echo "$fuzzer: ${executions:-?} executions, ${coverage:-no coverage reported}"
  if [ "$result" -ne 0 ]; then
    echo "$fuzzer FAILED (exit $result); the end of its log:" >&2
    tail -n 60 "$log" >&2
    echo "inputs kept in $build_dir/artifacts/$fuzzer/:" >&2
    ls "$build_dir/artifacts/$fuzzer" >&2
    return 1
  fi
}

status=0
for ((first = 0; first < ${#fuzzers[@]}; first += parallel)); do
  batch=("${fuzzers[@]:first:parallel}")
  pids=()
  for fuzzer in "${batch[@]}"; do
    start_campaign "$fuzzer" &
    pids+=($!)
  done
  for index in "${!batch[@]}"; do
    result=0
    wait "${pids[$index]}" || result=$?
    report "${batch[$index]}" "$result" || status=1
  done
done
exit "$status"
