#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ (ctest, including the
# real shell under Xvfb), UI unit tests (vitest) and browser tests (Chromium).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh || exit 1
bash scripts/build.sh || exit 1

status=0
echo "== C++ tests (ctest)"
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
echo "== UI unit tests (vitest)"
npx vitest run || status=1
echo "== Browser tests (vitest + playwright-core + Chromium)"
npx vitest run --config vitest.browser.config.ts --passWithNoTests || status=1
echo "== Real-shell tests (vitest + velmora-test-shell under Xvfb)"
npx vitest run --config vitest.shell.config.ts --passWithNoTests || status=1
exit $status
