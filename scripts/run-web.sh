#!/usr/bin/env bash
# Installs what is missing, builds the page and serves it on 127.0.0.1 until stopped
# (Ctrl+C); it prints the address to open. Usage: scripts/run-web.sh [port] (by
# default any free port). The page is static files in build-web/page: any web server
# can serve that folder instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh web
bash scripts/build-web.sh
exec node scripts/serve-web.mjs build-web/page "${1:-0}"
