// Draws the brand logo and the platform logos under public/pelmo/: simple
// initials on a colour, so every image is our own. Run with `npm run logos`;
// the output is committed and the same on every run.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { WHITE, brandImage, brandSvg, canvas, encodePng, hex, paint, roundedSquare } from "../../icons/brand.mjs";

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

// The brand logo: the same picture as the application icons.
write(join(out, "logo-velmora.svg"), brandSvg());
write(join(out, "logo-velmora-512.png"), encodePng(brandImage(512)));
console.log(`logos written under ${out}`);
