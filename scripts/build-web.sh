#!/usr/bin/env bash
# Builds the page with Emscripten into build-web/page/: index.html, kavrel.js,
# kavrel.wasm (the frames embedded), kavrel.css, the manifest and icons, the offline
# worker, and a gzip and brotli copy of each file that compresses. Static files: any web
# server can serve the folder. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
# Emscripten's JavaScript tools find Debian's acorn there when node is not Debian's own.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DKAVREL_TESTS=OFF -DKAVREL_BENCH=OFF \
  -DKAVREL_FRAME_DIR="$PWD/assets" "$@" >/dev/null
cmake --build build-web --target page -j2
