#!/usr/bin/env bash
# Installs the Debian packages Quillane builds and tests with, skipping what is already there:
# when nothing is missing it runs no apt and asks for nothing. Only real package names belong in
# the list (a virtual name is never "installed" and would make every run reinstall).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
  libqt6opengl6-dev qt6-l10n-tools
  lib2geom-dev libboost-dev libgsl-dev libdouble-conversion-dev
  libcairo2-dev libglib2.0-dev libpixman-1-dev libfreetype-dev libpng-dev uuid-dev
  libzip-dev zlib1g-dev libzstd-dev
  qtkeychain-qt6-dev libsecret-1-0
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core file
  xvfb x11-apps
  # bench/latency/input_latency drives the app through the X server: Xlib, XTest and MIT-SHM.
  libx11-dev libxtst-dev libxext-dev
  # The credentials test against a real Secret Service: a keyring daemon on a private bus.
  gnome-keyring dbus-daemon
)

# The agent server's end-to-end test drives it with the official MCP client SDK, which npm
# fetches. A Node.js or npm already on PATH (from another source) is left alone.
if ! command -v node >/dev/null 2>&1; then
  PACKAGES+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(npm)
fi

# The libFuzzer build of the fuzz targets (fuzz/build.sh) also needs clang and its runtimes.
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi
# bench/compare-rsvg.sh measures against librsvg (its command and its library): a measuring tool, not a
# dependency of the build or the tests.
if [ "${1:-}" = "--compare" ]; then
  PACKAGES+=(librsvg2-bin librsvg2-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
# Installing needs root. A Debian user without sudo rights (a root password set at install
# instead) gets told what to run rather than a bare failure.
explain() {
  echo "Could not install the missing Debian packages. As root, run:" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  echo "then run this command again." >&2
  exit 1
}
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || explain
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq || explain
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || explain
