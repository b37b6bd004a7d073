#!/usr/bin/env bash
# run-protoc.sh leaves out the unused-import warning of each listed pair of
# file and import, and only that: the same import unused in another file, an
# import not listed and protoc's errors still show, with protoc's status.
set -euo pipefail
wrapper=$1 protoc=$2 include=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
for f in kept other; do
  printf 'syntax = "proto3";\nimport "google/protobuf/any.proto";\nimport "google/protobuf/empty.proto";\nmessage %s {}\n' \
    "${f^}" >"$f.proto"
done
printf '# a comment\n\nkept.proto google/protobuf/any.proto\n' >kept.txt
run() { bash "$wrapper" kept.txt "$protoc" -I. -I"$include" --descriptor_set_out=out.binpb "$@" 2>&1; }

out=$(run kept.proto other.proto)
want='kept.proto:3:1: warning: Import google/protobuf/empty.proto is unused.
other.proto:2:1: warning: Import google/protobuf/any.proto is unused.
other.proto:3:1: warning: Import google/protobuf/empty.proto is unused.'
[[ $out == "$want" ]] || { printf 'got:\n%s\nwant:\n%s\n' "$out" "$want"; exit 1; }

printf 'syntax = "proto3";\nmessage Broken { int32 a = 1; int32 a = 2; }\n' >broken.proto
if out=$(run broken.proto); then
  echo "a failing protoc run passed"; exit 1
fi
[[ $out == *'"a" is already defined'* ]] || { printf 'the error is lost:\n%s\n' "$out"; exit 1; }
