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
echo "== C++ tests (ctest)"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
echo "== UI unit tests (vitest)"
npx vitest run || status=1
echo "== Browser tests (vitest + playwright-core + Chromium)"
npx vitest run --config vitest.browser.config.ts || status=1
echo "== Real-shell tests (vitest + velmora-test-shell under Xvfb)"
VELMORA_TEST_SHELL="$PWD/$BUILD_DIR/tests/shell/velmora-test-shell" \
  npx vitest run --config vitest.shell.config.ts || status=1
echo "== Guide load smoke benchmark (figures only)"
GUIDE_BENCH=smoke NODE_OPTIONS=--max-old-space-size=6144 npx vitest run --config bench/guide.vitest.config.ts || echo "guide smoke benchmark did not complete (report only)"
echo "== Playlist parse smoke benchmark in the real shell (figures only)"
CATALOGUE_BENCH=smoke VELMORA_TEST_SHELL="$PWD/$BUILD_DIR/tests/shell/velmora-test-shell" \
  npx vitest run --config bench/catalogue.vitest.config.ts bench/catalogue-shell.bench.ts || echo "playlist smoke benchmark did not complete (report only)"
if [ "$status" -ne 0 ]; then echo "== Some tests failed"; else echo "== All tests passed"; fi
exit $status
