#!/usr/bin/env bash
# Renders the logo (backend/icons/logo.svg) into ui/logo.png and the program icons:
# backend/icons/32x32.png, 128x128.png and icon.ico (14 PNG images; its 256-pixel image
# is byte for byte ui/logo.png). Needs rsvg-convert (librsvg2-bin), ImageMagick and node.
set -euo pipefail
cd "$(dirname "$0")/.."

src=backend/icons/logo.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sizes=(16 20 24 28 32 40 48 56 64 72 80 96 128 256)
for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" "$src" -o "$tmp/raw-$s.png"
  # 32-bit RGBA without time or text chunks, so that renders are reproducible.
  convert "$tmp/raw-$s.png" -strip -define png:exclude-chunks=date,time PNG32:"$tmp/$s.png"
done

cp "$tmp/256.png" ui/logo.png
cp "$tmp/32.png" backend/icons/32x32.png
cp "$tmp/128.png" backend/icons/128x128.png

# An .ico is a 6-byte header, one 16-byte entry per image, then the PNG streams.
node - "$tmp" backend/icons/icon.ico "${sizes[@]}" <<'JS'
const fs = require('fs');
const [dir, out, ...sizes] = process.argv.slice(2);
const images = sizes.map((s) => ({ size: Number(s), data: fs.readFileSync(`${dir}/${s}.png`) }));
const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(images.length, 4);
let offset = 6 + 16 * images.length;
const entries = images.map(({ size, data }) => {
  const e = Buffer.alloc(16);
  e.writeUInt8(size >= 256 ? 0 : size, 0);
  e.writeUInt8(size >= 256 ? 0 : size, 1);
  e.writeUInt8(0, 2);
  e.writeUInt8(0, 3);
  e.writeUInt16LE(1, 4);
  e.writeUInt16LE(32, 6);
  e.writeUInt32LE(data.length, 8);
  e.writeUInt32LE(offset, 12);
  offset += data.length;
  return e;
});
fs.writeFileSync(out, Buffer.concat([header, ...entries, ...images.map((i) => i.data)]));
JS
