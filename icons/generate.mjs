// Draws the Velmora brand picture and writes every icon file of the application:
// 32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico, and the 32-pixel
// RGBA image of the default window icon (src/default_window_icon.inc).
// Usage: node icons/generate.mjs   (no dependency beyond Node itself)
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// --- drawing: a rounded square with a violet-to-teal gradient, a white open "V"
// (two rounded strokes) and a small amber dot, in coordinates from 0 to 1.
const clamp = (x, a, b) => Math.min(b, Math.max(a, x));
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

function roundedBox(x, y, half, radius) {
  const qx = Math.abs(x - 0.5) - half + radius;
  const qy = Math.abs(y - 0.5) - half + radius;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

function segment(px, py, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0, 1);
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

const violet = [91, 63, 217];
const teal = [25, 179, 166];
const white = [255, 255, 255];
const amber = [255, 190, 60];

// Colour (r, g, b, a in 0..1) of one sample point.
function sample(x, y) {
  if (roundedBox(x, y, 0.46, 0.12) > 0) return [0, 0, 0, 0];
  let colour = mix(violet, teal, clamp((x + y) / 2, 0, 1));
  const stroke = 0.075;
  const v = Math.min(segment(x, y, 0.28, 0.3, 0.48, 0.72), segment(x, y, 0.48, 0.72, 0.7, 0.3));
  if (v < stroke) colour = white;
  if (Math.hypot(x - 0.74, y - 0.27) < 0.085) colour = amber;
  return [...colour, 1];
}

function render(size) {
  const grid = 4; // 16 samples per pixel
  const pixels = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < grid; sy++) {
        for (let sx = 0; sx < grid; sx++) {
          const [cr, cg, cb, ca] = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size);
          r += cr * ca; g += cg * ca; b += cb * ca; a += ca;
        }
      }
      const o = (py * size + px) * 4;
      pixels[o] = a ? Math.round(r / a) : 0;
      pixels[o + 1] = a ? Math.round(g / a) : 0;
      pixels[o + 2] = a ? Math.round(b / a) : 0;
      pixels[o + 3] = Math.round((255 * a) / (grid * grid));
    }
  }
  return pixels;
}

// --- file formats
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.data)]);
}
function icns(entries) {
  const parts = entries.map(({ type, data }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "ascii");
  head.writeUInt32BE(8 + parts.reduce((n, p) => n + p.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

const images = new Map();
for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) images.set(size, render(size));
const pngOf = (size) => png(size, images.get(size));

writeFileSync(join(here, "32x32.png"), pngOf(32));
writeFileSync(join(here, "128x128.png"), pngOf(128));
writeFileSync(join(here, "128x128@2x.png"), pngOf(256));
writeFileSync(join(here, "icon.ico"), ico([16, 24, 32, 48, 64, 256].map((size) => ({ size, data: pngOf(size) }))));
writeFileSync(
  join(here, "icon.icns"),
  icns([
    { type: "icp4", data: pngOf(16) },
    { type: "icp5", data: pngOf(32) },
    { type: "icp6", data: pngOf(64) },
    { type: "ic07", data: pngOf(128) },
    { type: "ic08", data: pngOf(256) },
    { type: "ic09", data: pngOf(512) },
  ]),
);

const rgba = images.get(32);
let inc = "// Generated by icons/generate.mjs: the 32x32 RGBA brand picture.\n";
for (let i = 0; i < rgba.length; i += 16) inc += Array.from(rgba.subarray(i, i + 16)).join(",") + ",\n";
writeFileSync(join(here, "..", "src", "default_window_icon.inc"), inc);
