#!/usr/bin/env bash
# Installs what the program needs, builds it in Release (the program only,
# not its tests) and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --program
exec "${CORVELLE_BUILD_DIR:-$root/build}/app/corvelle" "$@"
