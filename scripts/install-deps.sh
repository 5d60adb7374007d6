#!/bin/sh
# Installs with apt-get whatever the build, the tests and the main job need,
# and does nothing when everything is already there.
set -eu

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
git
ca-certificates
libcurl4-openssl-dev
libssl-dev
openssl
libboost-dev
libboost-thread-dev
libboost-system-dev
libboost-filesystem-dev
libboost-regex-dev
libgtest-dev
libgmock-dev
libcpp-httplib-dev
tinyproxy
squid
python3
nginx-light
openssh-server
openssh-client
vsftpd
aria2
time
"

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "installing:$missing"
# sshd, vsftpd and nginx are started by the tests on loopback ports of their
# own; a policy that refuses every service start keeps the packages' start-up
# scripts from leaving the system daemons running.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    trap '$SUDO rm -f "$POLICY"' EXIT
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
