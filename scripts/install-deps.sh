#!/usr/bin/env bash
# Installs the Debian packages the project needs; packages already present are skipped.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config
          qtbase5-dev qtdeclarative5-dev libqt5sql5
          libcereal-dev libsqlcipher-dev libssl-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
