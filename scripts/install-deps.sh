#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kavrel need,
# only those that are missing. Run as root on Debian 12.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libsdl2-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils libx11-dev libxtst-dev imagemagick libjpeg-turbo-progs
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
  # the Windows program: cross compilers, Wine to run it, a PE reader to inspect it
  mingw-w64 wine64 python3 python3-pefile
  # desktop integration
  desktop-file-utils man-db
  # window managers the desktop tests run the player under, and the tools that drive
  # them; xfwm4 reads its settings over D-Bus. OpenGL for screens of other depths.
  openbox xfwm4 xfconf dbus i3-wm twm icewm fluxbox wmctrl xdotool
  libgl1-mesa-dri libglx-mesa0
  # release checks: Debian's package lint, AppStream's validator, the Windows archive
  lintian appstream zip unzip
  # the web page: Emscripten builds it; its tests run it in Chromium, driven from node
  # (npm installs the driver: see the check of npm below)
  emscripten chromium nodejs
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done
# The web tests' driver comes through npm. A node from elsewhere than Debian brings its
# own npm, and Debian's npm package would clash with it: installed only where none is.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Waits for another install that holds the lock instead of failing.
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}" >/dev/null
