#!/usr/bin/env bash
# Sets up a Debian 12 machine for this project (idempotent), builds into build/
# and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DMVALE_WERROR=ON
cmake --build build --parallel "$jobs"
cd build
ctest --output-on-failure --parallel "$jobs" --timeout 600
