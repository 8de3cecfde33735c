#!/usr/bin/env bash
# Runs a client script (client.mjs unless a third argument names another) against a test
# server. Exits 77 (skipped) when Node, npm or the MCP SDK are not available, except on CI
# (CI set), where scripts/install-deps.sh provides them and a skip would hide a failure;
# installs the SDK from package-lock.json into the build folder when missing.
set -uo pipefail
server=$1
work=$2
client=${3:-client.mjs}

skip() {
  if [ -n "${CI:-}" ]; then
    echo "$1: failing, as CI must run this test"; exit 1
  fi
  echo "$1: skipping"; exit 77
}

if ! command -v node >/dev/null 2>&1; then
  skip "node not found"
fi
cd "$work" || exit 1
if [ ! -f node_modules/@modelcontextprotocol/sdk/package.json ]; then
  if ! command -v npm >/dev/null 2>&1; then
    skip "npm not found"
  fi
  if ! npm ci --no-audit --no-fund --loglevel=error; then
    skip "could not install @modelcontextprotocol/sdk"
  fi
fi
exec node "$client" "$server"
