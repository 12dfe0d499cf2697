#!/usr/bin/env bash
# Installs, from Debian's packages and only when missing, what the build, the tests and the programs need.
set -euo pipefail

PKGS=(
  cmake ninja-build g++ pkg-config ccache git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libqt6svg6 qt6-webengine-dev libxkbcommon-dev
  qt6-translations-l10n
  libgl-dev
  libjpeg62-turbo-dev libssl-dev zlib1g-dev libicu-dev
  libxlsxwriter-dev libfreexl-dev libzip-dev
  libx11-dev libxtst-dev libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev x11-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth evilwm fonts-wqy-microhei
  sqlite3 libsqlite3-dev python3 python3-openpyxl python3-xlwt
  postgresql postgresql-client
  onboard
  pxlib-dev
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
