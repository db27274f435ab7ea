#!/usr/bin/env bash
# Sets up a fresh machine, builds all three programs and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --workflow --preset default
