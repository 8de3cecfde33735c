#!/usr/bin/env bash
# Runs a client script (client.mjs unless a third argument names another) against a test
# server. Exits 77 (skipped) when Node, npm or the MCP SDK are not available; installs the SDK
# from package-lock.json into the build folder when missing.
set -uo pipefail
server=$1
work=$2
client=${3:-client.mjs}

if ! command -v node >/dev/null 2>&1; then
  echo "node not found: skipping"; exit 77
fi
cd "$work" || exit 1
if [ ! -f node_modules/@modelcontextprotocol/sdk/package.json ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm not found: skipping"; exit 77
  fi
  if ! npm ci --no-audit --no-fund --loglevel=error; then
    echo "could not install @modelcontextprotocol/sdk: skipping"; exit 77
  fi
fi
exec node "$client" "$server"
