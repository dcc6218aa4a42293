#!/usr/bin/env bash
# Builds the console (vite) and the API viewer's files into a staging folder
# and writes the C++ table of that folder. Every step must succeed: a failed
# install or build fails the whole build instead of embedding nothing.
# Usage: build.sh <work folder> <output .cpp>
set -euo pipefail

web="$(cd "$(dirname "$0")/.." && pwd)"
work="$1"
table="$2"
cd "$web"

command -v node >/dev/null || { echo "web build: node is not installed (run scripts/setup.sh)" >&2; exit 1; }
command -v npm >/dev/null || { echo "web build: npm is not installed (run scripts/setup.sh)" >&2; exit 1; }

# One install at a time per checkout, even with several build folders.
exec 9<package.json
flock 9

# The packages exactly as package-lock.json pins them, with no install
# scripts; again only when the lock file changed since the last install.
stamp=node_modules/.orvane-installed-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "web build: npm ci --ignore-scripts"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

stage="$work/stage"
rm -rf "$stage"
mkdir -p "$stage"
node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$stage/ui" --emptyOutDir
node scripts/swagger.mjs "$stage/swagger"
node scripts/check-stage.mjs "$stage"
node scripts/embed-table.mjs "$stage" "$table"
