#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package of both programs:
#   build/velmowifitools_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
BUILD_DIR="${VELMO_BUILD_DIR:-build}"
cd "$BUILD_DIR"
cpack -G DEB
