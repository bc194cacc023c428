#!/usr/bin/env bash
# Sets up the route on which the tests run 32-bit x86 code, which these machines cannot
# run natively: qemu-i386 (user-mode emulation) for the core tests built for i686
# Linux, and i386 Wine under it for the 32-bit Windows program. Run as root on Debian
# 12; running it again only redoes what is missing.
#
# Nothing of the machine's own packages changes: only the i686 cross compiler is
# installed (it upgrades nothing). qemu 10 (bookworm's 7.2 crashes once a program
# starts a thread) and the i386 Wine packages with their libraries are downloaded by a
# private apt into build-i386/ and unpacked there, not installed: installing wine32
# would upgrade dozens of amd64 packages and turn the host's wine loader to 32 bits.
# The one change outside build-i386/ is a binfmt_misc entry, kavrel-i386, that runs
# i386 executables through that qemu-i386: Wine starts its loader again by exec.
#
# The result goes to build-i386/route.txt, one line per route, "core: ready" or
# "core: <why not>", and the same for "wine:"; the 32-bit tests skip with that reason.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$PWD/build-i386
mkdir -p "$top"
route=$top/route.txt
apt_get=(apt-get -o DPkg::Lock::Timeout=900)

core="ready" wine="ready"
report() {
  printf 'core: %s\nwine: %s\n' "$core" "$wine" >"$route"
  [ "$core" = ready ] || echo "setup-i386: no 32-bit core tests: $core" >&2
  [ "$wine" = ready ] || echo "setup-i386: no 32-bit Windows tests: $wine" >&2
  exit 0
}
trap report EXIT

if [ "$(id -u)" -ne 0 ]; then
  core="scripts/setup-i386.sh must run as root" wine=$core
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive

# The cross compiler for the core tests: a plain Debian package.
if ! command -v i686-linux-gnu-g++ >/dev/null; then
  "${apt_get[@]}" install -y -qq g++-i686-linux-gnu >"$top/compiler.log" 2>&1 ||
    core="g++-i686-linux-gnu could not be installed (see build-i386/compiler.log)"
fi

# A private apt: its own sources, lists and cache, and an empty package status, so
# that it fetches the whole i386 closure and touches nothing of the machine's.
apt_dir=$top/apt
private_apt() {
  "${apt_get[@]}" -qq -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State="$apt_dir/state" -o Dir::State::status="$apt_dir/status" -o Dir::Cache="$apt_dir/cache" \
    -o APT::Architecture=amd64 -o APT::Architectures::=amd64 -o APT::Architectures::=i386 \
    -o Acquire::Languages=none "$@"
}
fetch() {
  mkdir -p "$apt_dir"/state/lists/partial "$apt_dir"/cache/archives/partial
  touch "$apt_dir/status"
  local uri suite keys=/usr/share/keyrings/debian-archive-keyring.gpg
  # The machine's own Debian sources, whichever mirror they name, and that mirror's backports.
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' | sort -u |
    while read -r uri suite; do
      case $suite in bookworm*) ;; *) continue ;; esac
      echo "deb [signed-by=$keys] $uri $suite main"
      [ "$suite" = bookworm ] && echo "deb [signed-by=$keys] $uri bookworm-backports main"
    done >"$apt_dir/sources.list"
  grep -q ' bookworm-backports ' "$apt_dir/sources.list" || { echo "no Debian 12 sources on this machine" >&2; return 1; }
  private_apt update && private_apt install --download-only -y --no-install-recommends "$@"
}

# qemu-i386 alone, out of backports' qemu-user (static programs, no dependencies).
qemu=$top/qemu-i386
if [ ! -x "$qemu" ]; then
  if fetch qemu-user/bookworm-backports >"$top/qemu.log" 2>&1; then
    dpkg-deb --fsys-tarfile "$apt_dir"/cache/archives/qemu-user_*.deb |
      tar -x -O ./usr/bin/qemu-i386 >"$qemu.part" && chmod +x "$qemu.part" && mv "$qemu.part" "$qemu"
  fi
fi
if [ ! -x "$qemu" ]; then
  core="qemu-user from bookworm-backports could not be fetched (see build-i386/qemu.log)" wine=$core
  exit 0
fi

# i386 Wine and its libraries, unpacked into a root of their own that qemu-i386 looks
# in first (QEMU_LD_PREFIX). The X libraries are those Wine loads at run time.
root=$top/sysroot
if [ ! -e "$root/.complete" ]; then
  rm -rf "$root"
  wine_packages=(wine32:i386 libwine:i386 libxcursor1:i386 libxi6:i386 libxrandr2:i386 libxrender1:i386
    libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386)
  if ! fetch "${wine_packages[@]}" >"$top/wine.log" 2>&1; then
    wine="the i386 Wine packages could not be fetched (see build-i386/wine.log)"
    exit 0
  fi
  mkdir -p "$root"
  for deb in "$apt_dir"/cache/archives/*_i386.deb "$apt_dir"/cache/archives/libz-mingw-w64_*.deb; do
    dpkg-deb -x "$deb" "$root" || { wine="could not unpack $(basename "$deb")"; exit 0; }
  done
  # The guest's loader reads the root's own cache; without it, it finds the host's
  # 32-bit cross libc of another version.
  echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
  ldconfig -r "$root"
  # What libwine's postinst does: zlib from libz-mingw-w64, marked as a Wine builtin.
  zlib=$root/usr/i686-w64-mingw32/lib/zlib1.dll
  {
    head -c 64 "$zlib"
    printf 'Wine builtin DLL'
    head -c 16 /dev/zero
    tail -c +97 "$zlib"
  } >"$root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
  touch "$root/.complete"
fi

# The 32-bit loader reaches the host's 64-bit wineserver, which serves both.
[ -x /usr/lib/wine/wineserver64 ] || { wine="no /usr/lib/wine/wineserver64 (Debian package wine64)"; exit 0; }

binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ] && ! mount -t binfmt_misc binfmt_misc "$binfmt" 2>"$top/binfmt.log"; then
  wine="binfmt_misc cannot be mounted here: $(cat "$top/binfmt.log")"
  exit 0
fi
entry=$binfmt/kavrel-i386
# An entry of ours that was switched off is replaced. With the F flag the kernel opens
# qemu-i386 now, so the entry keeps working whatever becomes of this work tree.
if [ -e "$entry" ] && ! grep -qx enabled "$entry"; then echo -1 >"$entry"; fi
if [ ! -e "$entry" ]; then
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":kavrel-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>"$top/binfmt.log" ||
    { wine="no binfmt_misc entry for i386 programs: $(cat "$top/binfmt.log")"; exit 0; }
fi
if ! QEMU_LD_PREFIX=$root "$root/usr/lib/wine/wine" --version >"$top/wine-version.log" 2>&1; then
  wine="the i386 Wine loader does not start under qemu-i386 (see build-i386/wine-version.log)"
fi
