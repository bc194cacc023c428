#!/usr/bin/env bash
# Sets up the route on which the tests run 32-bit x86 code: the core tests built for
# i686 Linux, and i386 Wine for the 32-bit Windows program. Run as root on Debian 12;
# running it again only redoes what is missing. `setup-i386.sh --remove` takes back the
# one change it makes outside this checkout (scripts/test.sh does so when it ends).
#
# First a tiny static i386 program is run as it is. Where it runs natively, nothing is
# registered and the 32-bit programs run natively. Where it does not, they run under
# qemu-i386 (user-mode emulation): the core tests by calling it, and Wine, which starts
# its loader again by exec, through a binfmt_misc entry named after this checkout,
# kavrel-i386-<hash of its path>, that sends i386 programs to this checkout's
# qemu-i386. An entry of that name that points elsewhere is replaced.
#
# Of the machine's own packages only the i686 cross compiler is installed (it upgrades
# nothing). qemu 10 (bookworm's 7.2 crashes once a program starts a thread) and the
# i386 Wine packages with their libraries are downloaded by a private apt into
# build-i386/ and unpacked there, not installed: installing wine32 would upgrade dozens
# of amd64 packages and turn the host's wine loader to 32 bits.
#
# The result goes to build-i386/route.txt: how 32-bit programs run ("run: native" or
# "run: qemu"), the binfmt_misc entry if any, and one line per route, "core: ready" or
# "core: <why not>", and the same for "wine:". scripts/i386-route.sh, the one reader of
# that file, checks again that a route still works before a test relies on it.
#
# Exit status: 0 when the set-up ran to its end, whether or not each route is ready (the
# tests skip with the reason); 130 or 143 when it was interrupted.
set -uo pipefail
# Interrupted, it says so in its status, and once the route file is its to write, there too.
trap 'interrupted=130; exit 130' INT
trap 'interrupted=143; exit 143' TERM
cd "$(dirname "$0")/.." || exit 1
top=$PWD/build-i386
mkdir -p "$top"
route=$top/route.txt
apt_get=(apt-get -o DPkg::Lock::Timeout=900)
binfmt=/proc/sys/fs/binfmt_misc
# Named after this checkout, so two checkouts never use or replace each other's entry.
entry_name=kavrel-i386-$(printf '%s' "$PWD" | sha256sum | cut -c1-12)
entry=$binfmt/$entry_name
probe=$top/probe-i386
qemu=$top/qemu-i386
root=$top/sysroot

remove_entry() {
  if [ -e "$entry" ]; then echo -1 >"$entry"; fi
}

if [ "${1:-}" = --remove ]; then
  # Without root nothing can have been registered by this checkout, unless root ran the
  # set-up: only then is there something a user cannot remove.
  if [ "$(id -u)" -ne 0 ]; then
    [ ! -e "$entry" ] || { echo "setup-i386: --remove must run as root to remove $entry_name" >&2; exit 1; }
    exit 0
  fi
  remove_entry
  # Mounted by the set-up, and nobody else's entry in it: unmounted again.
  if grep -qx 'mounted: binfmt_misc' "$route" 2>/dev/null && [ -z "$(ls "$binfmt" | grep -vx 'register\|status')" ]; then
    umount "$binfmt" 2>/dev/null
  fi
  if [ -f "$route" ] && grep -qx 'run: qemu' "$route"; then
    sed -i -e '/^mounted: /d' -e 's/^wine: .*/wine: no binfmt_misc entry: removed when the test run ended (scripts\/setup-i386.sh makes it again)/' "$route"
  fi
  exit 0
fi

run="" mounted="" core="ready" wine="ready"
report() {
  local status=$?
  if [ -n "${interrupted:-}" ]; then
    status=$interrupted
    core="the set-up was interrupted (run scripts/setup-i386.sh again)" wine=$core
    remove_entry # a route half set up is no route: nothing of it stays registered
  fi
  {
    [ -z "$run" ] || echo "run: $run"
    [ "$run" != qemu ] || echo "binfmt: $entry_name"
    [ -z "$mounted" ] || echo "mounted: $mounted"
    printf 'core: %s\nwine: %s\n' "$core" "$wine"
  } >"$route"
  [ "$core" = ready ] || echo "setup-i386: no 32-bit core tests: $core" >&2
  [ "$wine" = ready ] || echo "setup-i386: no 32-bit Windows tests: $wine" >&2
  exit "$status"
}
trap report EXIT

if [ "$(id -u)" -ne 0 ]; then
  core="scripts/setup-i386.sh must run as root" wine=$core
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive

# The cross compiler, for the core tests and the probe: a plain Debian package.
if ! command -v i686-linux-gnu-gcc >/dev/null || ! command -v i686-linux-gnu-g++ >/dev/null; then
  if ! "${apt_get[@]}" install -y -qq g++-i686-linux-gnu >"$top/compiler.log" 2>&1; then
    core="g++-i686-linux-gnu could not be installed (see build-i386/compiler.log)" wine=$core
    exit 0
  fi
fi

# The probe: exits 42 and prints the machine that uname reports. A 32-bit program that
# the kernel runs natively on x86-64 is told x86_64; under qemu-i386 it is told i686.
if [ ! -x "$probe" ]; then
  printf '%s\n' '#include <stdio.h>' '#include <sys/utsname.h>' \
    'int main(void) { struct utsname u; if (uname(&u)) return 1; puts(u.machine); return 42; }' |
    i686-linux-gnu-gcc -static -O2 -x c -o "$probe.part" - 2>"$top/probe.log" && mv "$probe.part" "$probe" ||
    { core="the i386 probe could not be built (see build-i386/probe.log)" wine=$core; exit 0; }
fi
remove_entry # an entry of ours from an earlier run would answer for the kernel
machine=$("$probe" 2>/dev/null)
if [ $? = 42 ] && [ "$machine" = x86_64 ]; then
  run=native
else
  run=qemu
fi

# A private apt: its own sources, lists and cache, and an empty package status, so
# that it fetches the whole i386 closure and touches nothing of the machine's. Its cache
# is emptied before each download, so it holds one version of each package.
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
  private_apt clean && private_apt update && private_apt install --download-only -y --no-install-recommends "$@"
}

if [ "$run" = qemu ]; then
  # qemu-i386 alone, out of backports' qemu-user (static programs, no dependencies).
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
  "$qemu" "$probe" >/dev/null 2>&1
  [ $? = 42 ] || { core="qemu-i386 does not run the i386 probe" wine=$core; exit 0; }
fi

# i386 Wine and its libraries, unpacked into a root of their own that qemu-i386 looks
# in first (QEMU_LD_PREFIX). The X libraries are those Wine loads at run time.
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

if [ "$run" = qemu ]; then
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>"$top/binfmt.log" ||
      { wine="binfmt_misc cannot be mounted here: $(cat "$top/binfmt.log")"; exit 0; }
    mounted=binfmt_misc
  fi
  # With the F flag the kernel opens this qemu-i386 now, so the entry works in any
  # mount namespace for as long as it is registered.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":$entry_name:M::$magic:$mask:$qemu:F" >"$binfmt/register" 2>"$top/binfmt.log" ||
    { wine="no binfmt_misc entry for i386 programs: $(cat "$top/binfmt.log")"; exit 0; }
fi
# Run as the tests run it: natively, the library path leads it to the root's libraries.
if ! QEMU_LD_PREFIX=$root LD_LIBRARY_PATH=$root/usr/lib/i386-linux-gnu:$root/lib/i386-linux-gnu \
    "$root/usr/lib/wine/wine" --version >"$top/wine-version.log" 2>&1; then
  if [ "$run" = native ]; then
    wine="the i386 Wine loader does not start natively: it needs the machine's 32-bit C library (see build-i386/wine-version.log)"
  else
    wine="the i386 Wine loader does not start under qemu-i386 (see build-i386/wine-version.log)"
  fi
fi
exit 0
