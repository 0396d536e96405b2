#!/usr/bin/env bash
# Installs every Debian package the project needs that is missing.
# Non-interactive and idempotent. `setup.sh screens` also installs what
# scripts/screens.sh needs (a window manager, xdotool and ImageMagick).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6test6
  libsqlite3-dev sqlite3 libxxhash-dev libssl-dev
  libcurl4-openssl-dev curl
  libpugixml-dev libcpp-httplib-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-zenhei xvfb xauth
  clang libclang-rt-14-dev
  qt6-translations-l10n
  xdotool
)
if [ "${1:-}" = "screens" ]; then
  packages+=(openbox xdotool x11-utils imagemagick)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
