#!/usr/bin/env bash
# Lets apt fetch Debian source packages: a deb-src twin of every deb entry that apt is
# already configured with (same URIs, suites, components and keys), so no host is named
# here. Idempotent; refreshes the package lists only when the twin is new.
set -euo pipefail

twin=/etc/apt/sources.list.d/corvane-deb-src.sources
[ -f "$twin" ] && exit 0

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  # Only stanzas of plain deb; deb-src ones already there stay as they are.
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ && !/deb-src/ {
         sub(/Types:[ \t]*deb/, "Types: deb-src"); print }' "$f" >>"$tmp"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[ \t]*deb[ \t]/deb-src /p' /etc/apt/sources.list >"$tmp.list"
  [ -s "$tmp.list" ] && cp "$tmp.list" /etc/apt/sources.list.d/corvane-deb-src.list
  rm -f "$tmp.list"
fi
[ -s "$tmp" ] && install -m 0644 "$tmp" "$twin"
apt-get update
