#!/bin/sh
# Installs with apt-get the Debian packages one purpose needs and does nothing
# when they are all there.
#
#   scripts/install-deps.sh [build] [test] [bench] [fuzz]
#
#   build  compiler, CMake, libcurl, OpenSSL, Boost, RapidJSON: the library, the tool and
#          the sample service (what the main job needs); the default
#   test   build, plus GoogleTest, the real servers and proxies the tests
#          start on loopback (tinyproxy, squid, sshd, vsftpd, nginx), groff and
#          man for the check of the tool's manual page, zsh for the check of
#          its zsh completion, python3-jsonschema,
#          which checks the tool's JSON reports against docs/report.schema.json,
#          and strace, which watches the tool's flush at the end of a run
#          (the test suite also runs the benchmark's smoke round, so it
#          includes bench)
#   bench  nginx, aria2, gnuplot and the timing tools of bench/run.sh; for its
#          rows over a delayed link (--rows wan,cut) also VDE's hub and
#          wirefilter, iproute2, nftables, ping and wget
#   fuzz   clang with libFuzzer, for the fuzz targets
#
# Servers are installed, never started: while apt-get runs, a policy-rc.d
# refuses every service start, so no nginx, squid or tinyproxy is left
# running as a daemon on the machine. The tests start their own copies.
set -eu

BUILD_PACKAGES="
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
rapidjson-dev
libcpp-httplib-dev
python3
"

TEST_PACKAGES="
libgtest-dev
libgmock-dev
tinyproxy
squid
iputils-ping
nftables
openssh-server
openssh-client
vsftpd
nginx-light
libnginx-mod-http-dav-ext
groff-base
man-db
zsh
python3-jsonschema
strace
systemd
"

BENCH_PACKAGES="
nginx-light
aria2
time
curl
gnuplot-nox
vde2
iproute2
nftables
iputils-ping
wget
"

FUZZ_PACKAGES="
clang
libclang-rt-14-dev
"

wanted=""
add() { wanted="$wanted $*"; }
[ $# -gt 0 ] || set -- build
for purpose in "$@"; do
    case "$purpose" in
        build) add $BUILD_PACKAGES ;;
        test)  add $BUILD_PACKAGES $TEST_PACKAGES $BENCH_PACKAGES ;;
        bench) add $BUILD_PACKAGES $BENCH_PACKAGES ;;
        fuzz)  add $BUILD_PACKAGES $FUZZ_PACKAGES ;;
        *) echo "install-deps: unknown purpose '$purpose' (build, test, bench, fuzz)" >&2; exit 64 ;;
    esac
done

missing=""
for pkg in $wanted; do
    case " $missing " in *" $pkg "*) continue ;; esac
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
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        SUDO="sudo"
    else
        echo "install-deps: these Debian packages are missing:$missing" >&2
        echo "install-deps: install them as root: apt-get install$missing" >&2
        exit 1
    fi
fi

# invoke-rc.d asks /usr/sbin/policy-rc.d before starting a service; exit
# status 101 means "not allowed". Only a file we put there is removed again.
POLICY=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 755 "$POLICY"
    own_policy=yes
fi
remove_policy() { if [ -n "$own_policy" ]; then $SUDO rm -f "$POLICY"; fi; }
trap remove_policy EXIT

echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
