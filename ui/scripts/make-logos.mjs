// Draws the brand logo and the platform logos under public/pelmo/: simple
// initials on a colour, so every image is our own. Run with `npm run logos`;
// the output is committed and the same on every run.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "pelmo");
const SIZE = 128;

// file name -> initials drawn on it
const PLATFORM_LOGOS = {
  "05.svg": "05", "06.png": "06", "13.png": "13", "16.png": "16", "31.png": "31", "83.png": "83",
  "86.svg": "86", "92.svg": "92", "93.png": "93", "94.svg": "94", "atr.svg": "AT", "eclat-bfc.png": "EB",
  "ecollege.png": "EC", "edn.webp": "ED", "elyco.png": "EL", "eprimo.png": "EP", "hdf.svg": "P",
  "leia.png": "LE", "mbn.svg": "MB", "mcer.svg": "MC", "mclg.png": "MC", "meo.png": "ME", "metice.png": "MT",
  "mlc.svg": "LC", "nati.png": "NA", "ot.svg": "OC", "pcn.svg": "PC", "pelmo04.svg": "04", "pelmo77.svg": "77",
  "pelmo84.svg": "84", "pelmocore.svg": "P", "reims-1d.png": "RE", "ttt.svg": "TT", "wilapa.png": "WI",
};

// ---- colours ---------------------------------------------------------------

function hash(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.codePointAt(0), 16777619) >>> 0;
  return h;
}

function hslToRgb(h, s, l) {
  const f = (n) => {
    const k = (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

const hex = (rgb) => "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("");
// The two shared logos must be byte-identical, so their colour follows the initials.
const colourOf = (key) => hslToRgb(hash(key) % 360, 0.55, 0.42);

// ---- SVG -------------------------------------------------------------------

function svgLogo(initials, rgb) {
  const fontSize = initials.length > 1 ? 52 : 72;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 ${SIZE} ${SIZE}">\n` +
    `  <rect width="${SIZE}" height="${SIZE}" rx="24" fill="${hex(rgb)}"/>\n` +
    `  <text x="64" y="66" text-anchor="middle" dominant-baseline="middle" ` +
    `font-family="Arial, Helvetica, sans-serif" font-weight="700" font-size="${fontSize}" fill="#ffffff">${initials}</text>\n` +
    `</svg>\n`
  );
}

// ---- raster drawing --------------------------------------------------------

// 5 x 7 glyphs, one string per row, "#" for ink.
const GLYPHS = {
  0: [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
  1: ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
  3: ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
  6: [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
  8: [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
  9: [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
  A: [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
  B: ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
  C: [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
  D: ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
  E: ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
  I: [".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
  L: ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
  M: ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
  N: ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
  P: ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
  R: ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
  T: ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
  W: ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
};

/** An RGBA canvas with a coverage function per pixel. */
function canvas(size) {
  return { size, data: new Uint8Array(size * size * 4) };
}

function paint(img, coverage, rgb) {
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

const clamp01 = (v) => Math.max(0, Math.min(1, v));

function roundedSquare(size, radius) {
  return (x, y) => {
    const dx = Math.max(radius - x, x - (size - radius), 0);
    const dy = Math.max(radius - y, y - (size - radius), 0);
    return clamp01(radius - Math.hypot(dx, dy) + 0.5);
  };
}

function glyphCoverage(text, size) {
  const cell = Math.floor((size * 0.7) / (text.length * 6 - 1));
  const width = cell * (text.length * 6 - 1);
  const left = Math.floor((size - width) / 2);
  const top = Math.floor((size - cell * 7) / 2);
  return (x, y) => {
    const col = Math.floor((x - left) / cell);
    const row = Math.floor((y - top) / cell);
    if (row < 0 || row > 6 || col < 0) return 0;
    const index = Math.floor(col / 6);
    if (index >= text.length || col % 6 === 5) return 0;
    return GLYPHS[text[index]][row][col % 6] === "#" ? 1 : 0;
  };
}

function segmentDistance(px, py, [ax, ay], [bx, by]) {
  const t = clamp01(((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2));
  return Math.hypot(px - (ax + t * (bx - ax)), py - (ay + t * (by - ay)));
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

function encodePng({ size, data }) {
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

// ---- WebP (lossless, two colours) ------------------------------------------

class BitWriter {
  bytes = [];
  current = 0;
  used = 0;
  write(value, count) {
    for (let i = 0; i < count; i++) {
      this.current |= ((value >>> i) & 1) << this.used;
      if (++this.used === 8) {
        this.bytes.push(this.current);
        this.current = 0;
        this.used = 0;
      }
    }
  }
  finish() {
    if (this.used > 0) this.bytes.push(this.current);
    return Buffer.from(this.bytes);
  }
}

/** A lossless WebP of an opaque image that holds only `background` and `ink`. */
function encodeTwoColourWebp(size, isInk, background, ink) {
  const bits = new BitWriter();
  bits.write(0x2f, 8); // lossless signature
  bits.write(size - 1, 14);
  bits.write(size - 1, 14);
  bits.write(0, 1); // no alpha
  bits.write(0, 3); // version 0
  bits.write(0, 1); // no transform
  bits.write(0, 1); // no colour cache
  bits.write(0, 1); // one prefix-code group

  // Channels in stream order: green, red, blue, alpha, then the distance code.
  const channels = [1, 0, 2].map((c) => [...new Set([background[c], ink[c]])].sort((a, b) => a - b));
  const simpleCode = (symbols) => {
    bits.write(1, 1); // simple code
    bits.write(symbols.length - 1, 1);
    bits.write(1, 1); // 8-bit symbols
    for (const symbol of symbols) bits.write(symbol, 8);
  };
  for (const symbols of channels) simpleCode(symbols);
  simpleCode([255]); // alpha
  simpleCode([0]); // distance, unused

  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const colour = isInk(x + 0.5, y + 0.5) ? ink : background;
      [1, 0, 2].forEach((c, k) => {
        // A two-symbol code spends one bit: 0 for the smaller value.
        if (channels[k].length === 2) bits.write(colour[c] === channels[k][1] ? 1 : 0, 1);
      });
    }
  }
  let payload = bits.finish();
  const chunkHeader = Buffer.alloc(8);
  chunkHeader.write("VP8L", 0, "ascii");
  chunkHeader.writeUInt32LE(payload.length, 4);
  if (payload.length % 2) payload = Buffer.concat([payload, Buffer.alloc(1)]);
  const riff = Buffer.alloc(12);
  riff.write("RIFF", 0, "ascii");
  riff.writeUInt32LE(4 + chunkHeader.length + payload.length, 4);
  riff.write("WEBP", 8, "ascii");
  return Buffer.concat([riff, chunkHeader, payload]);
}

// ---- the files -------------------------------------------------------------

function write(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

const WHITE = [255, 255, 255];

for (const [file, initials] of Object.entries(PLATFORM_LOGOS)) {
  const rgb = colourOf(initials === "P" ? "pelmo" : file);
  const path = join(out, "platforms", file);
  if (file.endsWith(".svg")) {
    write(path, svgLogo(initials, rgb));
  } else if (file.endsWith(".png")) {
    const img = canvas(SIZE);
    paint(img, roundedSquare(SIZE, 24), rgb);
    paint(img, glyphCoverage(initials, SIZE), WHITE);
    write(path, encodePng(img));
  } else {
    const ink = glyphCoverage(initials, SIZE);
    write(path, encodeTwoColourWebp(SIZE, (x, y) => ink(x, y) > 0, rgb, WHITE));
  }
}

// Brand logo: a white "V" on an orange tile with a blue corner band.
const ORANGE = [255, 141, 46];
const BLUE = [42, 156, 200];
const V_STROKES = [
  [[0.3, 0.28], [0.5, 0.74]],
  [[0.5, 0.74], [0.7, 0.28]],
];

function brandPng(size) {
  const img = canvas(size);
  const tile = roundedSquare(size, size * 0.22);
  paint(img, tile, ORANGE);
  paint(img, (x, y) => Math.min(tile(x, y), clamp01((x + y - size * 1.45) / 2 + 0.5)), BLUE);
  const half = size * 0.065;
  paint(
    img,
    (x, y) => {
      const d = Math.min(
        ...V_STROKES.map(([a, b]) => segmentDistance(x, y, [a[0] * size, a[1] * size], [b[0] * size, b[1] * size])),
      );
      return clamp01(half - d + 0.5);
    },
    WHITE,
  );
  return encodePng(img);
}

function brandSvg() {
  const points = V_STROKES.map(([a]) => `${a[0] * 512},${a[1] * 512}`).join(" ");
  const [, [, end]] = V_STROKES;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">\n` +
    `  <clipPath id="tile"><rect width="512" height="512" rx="112.64"/></clipPath>\n` +
    `  <g clip-path="url(#tile)">\n` +
    `    <rect width="512" height="512" fill="${hex(ORANGE)}"/>\n` +
    `    <polygon points="512,230.4 512,512 230.4,512" fill="${hex(BLUE)}"/>\n` +
    `  </g>\n` +
    `  <polyline points="${points} ${end[0] * 512},${end[1] * 512}" fill="none" stroke="#ffffff" ` +
    `stroke-width="66.56" stroke-linecap="round" stroke-linejoin="round"/>\n` +
    `</svg>\n`
  );
}

write(join(out, "logo-velmora.svg"), brandSvg());
write(join(out, "logo-velmora-512.png"), brandPng(512));
console.log(`logos written under ${out}`);
