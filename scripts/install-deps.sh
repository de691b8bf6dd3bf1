#!/usr/bin/env bash
# Installs the Debian packages the project needs; packages already present are skipped.
# Besides the build tools and headers it names every package whose files are only
# loaded at run time (Qt plug-ins, OpenSSL), since nothing at link time would miss them.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  qtbase5-dev          # Core, Network, Gui, Widgets, Test
  qtdeclarative5-dev   # Qml: the JavaScript of grey-release conditions
  libcereal-dev libsqlcipher-dev
  libssl-dev           # PBKDF2 of the store's key
  libbenchmark-dev     # bench/
  # the media library ZolCamera (FFmpeg 5.1)
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # loaded at run time
  libqt5gui5           # platform plug-ins offscreen and minimal (tests, example);
                       # image plug-ins jpeg, gif, ico (downloaded avatars)
  libqt5svg5           # image plug-in svg: the default user avatar
  libqt5network5       # bearer plug-ins
  libssl3              # TLS: Qt opens OpenSSL at run time
  libavformat59 libavcodec59 libswscale6 libavutil57  # FFmpeg's run-time libraries
  unzip                # tst_zol_base_utils checks the crash archive with it
  # fuzz/run.sh: libFuzzer and its runtime, symbolised findings
  clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing packages: ${missing[*]}; run this script as root or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
