// The Velmora brand picture, drawn once for every file that shows it: the page's
// logo (ui/scripts/make-logos.mjs) and the application icons (icons/generate.mjs).
// A white "V" on an orange tile with a blue corner band, in coordinates from 0 to 1.
// Also the raster helpers both generators use.
import { deflateSync } from "node:zlib";

export const ORANGE = [255, 141, 46];
export const BLUE = [42, 156, 200];
export const WHITE = [255, 255, 255];
const CORNER_RADIUS = 0.22;
const BAND_START = 1.45; // the band covers x + y > BAND_START
const STROKE_HALF_WIDTH = 0.065;
const V_POINTS = [
  [0.3, 0.28],
  [0.5, 0.74],
  [0.7, 0.28],
];

export const hex = (rgb) => "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");
export const clamp01 = (v) => Math.max(0, Math.min(1, v));

/** An RGBA canvas, transparent. */
export function canvas(size) {
  return { size, data: new Uint8Array(size * size * 4) };
}

/** Lays `rgb` over the canvas with the coverage (0..1) of each pixel centre. */
export function paint(img, coverage, rgb) {
  const { size, data } = img;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const a = coverage(x + 0.5, y + 0.5);
      if (a <= 0) continue;
      const i = (y * size + x) * 4;
      const under = data[i + 3] / 255;
      const alpha = a + under * (1 - a);
      for (let c = 0; c < 3; c++) {
        data[i + c] = Math.round((rgb[c] * a + data[i + c] * under * (1 - a)) / alpha);
      }
      data[i + 3] = Math.round(alpha * 255);
    }
  }
}

export function roundedSquare(size, radius) {
  return (x, y) => {
    const dx = Math.max(radius - x, x - (size - radius), 0);
    const dy = Math.max(radius - y, y - (size - radius), 0);
    return clamp01(radius - Math.hypot(dx, dy) + 0.5);
  };
}

function segmentDistance(px, py, [ax, ay], [bx, by]) {
  const t = clamp01(((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2));
  return Math.hypot(px - (ax + t * (bx - ax)), py - (ay + t * (by - ay)));
}

/** The brand picture as an RGBA canvas of `size` pixels square. */
export function brandImage(size) {
  const img = canvas(size);
  const tile = roundedSquare(size, size * CORNER_RADIUS);
  paint(img, tile, ORANGE);
  paint(img, (x, y) => Math.min(tile(x, y), clamp01((x + y - size * BAND_START) / Math.SQRT2 + 0.5)), BLUE);
  const points = V_POINTS.map(([x, y]) => [x * size, y * size]);
  const half = size * STROKE_HALF_WIDTH;
  paint(
    img,
    (x, y) => {
      const d = Math.min(segmentDistance(x, y, points[0], points[1]), segmentDistance(x, y, points[1], points[2]));
      return clamp01(half - d + 0.5);
    },
    WHITE,
  );
  return img;
}

/** The brand picture as SVG, 512 units square. */
export function brandSvg() {
  const s = 512;
  const u = (v) => Number((v * s).toFixed(2)); // picture units to SVG units
  const band = u(BAND_START - 1);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${s}" height="${s}" viewBox="0 0 ${s} ${s}">\n` +
    `  <clipPath id="tile"><rect width="${s}" height="${s}" rx="${u(CORNER_RADIUS)}"/></clipPath>\n` +
    `  <g clip-path="url(#tile)">\n` +
    `    <rect width="${s}" height="${s}" fill="${hex(ORANGE)}"/>\n` +
    `    <polygon points="${s},${band} ${s},${s} ${band},${s}" fill="${hex(BLUE)}"/>\n` +
    `  </g>\n` +
    `  <polyline points="${V_POINTS.map(([x, y]) => `${u(x)},${u(y)}`).join(" ")}" fill="none" stroke="#ffffff" ` +
    `stroke-width="${u(2 * STROKE_HALF_WIDTH)}" stroke-linecap="round" stroke-linejoin="round"/>\n` +
    `</svg>\n`
  );
}

// ---- PNG -------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const typed = Buffer.concat([Buffer.from(type, "ascii"), body]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(body.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

/** An 8-bit RGBA PNG of a canvas. */
export function encodePng({ size, data }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0; // filter: none
    rows.set(data.subarray(y * size * 4, (y + 1) * size * 4), y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
