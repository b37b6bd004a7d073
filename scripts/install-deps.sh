#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the project.
# Idempotent: quick when everything is already present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  clang  # the sources must compile with it too: scripts/clang-syntax.sh, scripts/sanitize.sh
  protobuf-compiler libprotobuf-dev libprotoc-dev libgrpc++-dev protobuf-compiler-grpc libabsl-dev
  libgoogle-glog-dev libgflags-dev libcli11-dev libyaml-cpp-dev nlohmann-json3-dev
  libboost-dev libcurl4-openssl-dev libssl-dev openssl libre2-dev
  libgoogle-perftools-dev libarchive-dev
  libnghttp2-dev  # the HTTP/2 framing under our own gRPC client transport
  prometheus-cpp-dev  # the controller's metrics registry and text format
  libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm curl
  python3-kubernetes
  python3-grpcio python3-h2  # a gRPC client and raw HTTP/2 frames of another make, for the RPC port's tests
  chromium chromium-driver  # the Swagger UI test drives a headless browser
)
# The README's first task needs kubectl. Debian's (1.20) comes only where none
# is on PATH, so a newer one is never replaced.
command -v kubectl >/dev/null || packages+=(kubernetes-client)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The RPC port's reset and CONTINUATION bounds need the security update of
# bookworm's libnghttp2 (the configure step checks for them too); an older one
# is upgraded with the rest.
nghttp2_needed=1.52.0-1+deb12u2
nghttp2_have=$(dpkg-query -W -f='${Version}' libnghttp2-dev 2>/dev/null || true)
if [[ -n $nghttp2_have ]] && dpkg --compare-versions "$nghttp2_have" lt "$nghttp2_needed"; then
  missing+=(libnghttp2-dev libnghttp2-14)
fi

# A machine may carry node/npm outside Debian's packages; that is good enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The google.api annotation protos, the Swagger UI bundle and the OpenAPI
# validator of the tests come from npm.
if [[ ! -f third_party/npm/node_modules/.install-ok ]] || \
   [[ third_party/npm/package-lock.json -nt third_party/npm/node_modules/.install-ok ]]; then
  (cd third_party/npm && npm ci --no-audit --no-fund --loglevel=error)
  touch third_party/npm/node_modules/.install-ok
fi
