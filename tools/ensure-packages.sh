#!/bin/sh
# Installs the Debian packages the build and the tests need, when run as root;
# otherwise names the command to run.
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq $missing >/dev/null || exit 1
else
  echo "missing packages; run:  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
