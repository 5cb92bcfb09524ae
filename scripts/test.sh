#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (ctest), UI unit tests
# (vitest), browser tests (Chromium) and real-shell tests (velmora-test-shell under Xvfb).
# Prints each runner's summary; exits non-zero when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
bash scripts/install.sh || exit 1
# The fuzz targets (clang, ASan + UBSan) are built too; ctest runs each for a bounded time.
bash scripts/build.sh -DVELMORA_FUZZ=ON || exit 1

status=0
# Each runner's output is kept too, so that the end of the run can name what failed: a long
# run's log is often read from its tail only.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
run() { # name, command...
  local name=$1
  shift
  "$@" 2>&1 | tee "$logs/$name.log"
  local rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || { status=1; echo "$name" >>"$logs/failed"; }
}
echo "== C++ tests (ctest)"
run ctest bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600'
echo "== UI unit tests (vitest)"
run unit npx vitest run
echo "== Browser tests (vitest + playwright-core + Chromium)"
run browser npx vitest run --config vitest.browser.config.ts
echo "== Real-shell tests (vitest + velmora-test-shell under Xvfb)"
run shell env VELMORA_TEST_SHELL="$PWD/$BUILD_DIR/tests/shell/velmora-test-shell" \
  npx vitest run --config vitest.shell.config.ts
echo "== Guide load smoke benchmark (figures only)"
GUIDE_BENCH=smoke NODE_OPTIONS=--max-old-space-size=6144 npx vitest run --config bench/guide.vitest.config.ts || echo "guide smoke benchmark did not complete (report only)"
echo "== Playlist parse smoke benchmark in the real shell (figures only)"
CATALOGUE_BENCH=smoke VELMORA_TEST_SHELL="$PWD/$BUILD_DIR/tests/shell/velmora-test-shell" \
  npx vitest run --config bench/catalogue.vitest.config.ts bench/catalogue-shell.bench.ts || echo "playlist smoke benchmark did not complete (report only)"
if [ "$status" -ne 0 ]; then
  echo "== Some tests failed"
  while read -r name; do
    echo "-- $name:"
    # vitest marks a failed test or file with FAIL or ×; ctest lists its failures at the end.
    grep -aE ' FAIL |×|\(Failed\)|\*\*\*Failed|Timeout|Error:' "$logs/$name.log" | sed 's/\x1b\[[0-9;]*m//g' | head -40
  done <"$logs/failed"
else
  echo "== All tests passed"
fi
exit $status
