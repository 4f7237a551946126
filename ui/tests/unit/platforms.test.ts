import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test, vi } from "vitest";
import {
  BUILTIN_PLATFORMS,
  buildPlatformEntries,
  CUSTOM_HOSTS_KEY,
  foldSearchText,
  normalizeServerUrl,
  PLATFORM_DOMAIN,
  readCustomHosts,
  rememberCustomHost,
} from "../../src/platforms";

describe("normalizeServerUrl", () => {
  test.each([
    ["ent.example.fr", "https://ent.example.fr"],
    ["  https://ent.example.fr  ", "https://ent.example.fr"],
    ["HTTPS://ENT.Example.FR/", "https://ent.example.fr"],
    ["http://ent.example.fr", "http://ent.example.fr"],
    ["Http://ent.example.fr", "http://ent.example.fr"],
    ["https://ent.example.fr/pelmo/", "https://ent.example.fr/pelmo"],
    ["https://ent.example.fr/pelmo//", "https://ent.example.fr/pelmo/"],
    ["https://ent.example.fr:443", "https://ent.example.fr"],
    ["http://ent.example.fr:80/", "http://ent.example.fr"],
    ["https://ent.example.fr:8443", "https://ent.example.fr:8443"],
    ["ftp://ent.example.fr", "https://ftp//ent.example.fr"],
    ["https://école.example.fr", "https://xn--cole-9oa.example.fr"],
    ["127.0.0.1:8003", "https://127.0.0.1:8003"],
    ["   ", ""],
    ["", ""],
    [undefined, ""],
    ["https://", ""],
    ["http://", ""],
    ["https://a b.fr", ""],
  ])("%j -> %j", (input, expected) => {
    expect(normalizeServerUrl(input)).toBe(expected);
  });
});

test.each([
  ["  Éclat-BFC ", "eclat-bfc"],
  ["ÉCOLE", "ecole"],
  ["Pelmo des écoles", "pelmo des ecoles"],
  ["Île-de-France", "ile-de-france"],
  ["Provence-Alpes-Côte d'Azur", "provence-alpes-cote d'azur"],
])("foldSearchText(%j) = %j", (input, expected) => {
  expect(foldSearchText(input)).toBe(expected);
});

test("built-in platforms: unique ids, normalised addresses and logos that exist", () => {
  expect(BUILTIN_PLATFORMS).toHaveLength(38);
  expect(new Set(BUILTIN_PLATFORMS.map((p) => p.id)).size).toBe(38);
  for (const platform of BUILTIN_PLATFORMS) expect(normalizeServerUrl(platform.url)).toBe(platform.url);
  for (const platform of BUILTIN_PLATFORMS.slice(0, 36)) {
    expect(platform.url).toBe(`https://${platform.id}.${PLATFORM_DOMAIN}`);
    expect(platform.name).toMatch(/ \([^)]+\)$/);
    expect(existsSync(join(__dirname, "../../public", platform.icon!))).toBe(true);
  }
  expect(BUILTIN_PLATFORMS.slice(36).map((p) => [p.id, p.url, p.icon])).toEqual([
    ["localhost-launcher", "http://127.0.0.1:8090", undefined],
    ["localhost-dev", "http://127.0.0.1:8003", undefined],
  ]);
});

describe("remembered addresses", () => {
  const stored = () => JSON.parse(window.localStorage.getItem(CUSTOM_HOSTS_KEY) ?? "null");

  test("most recent first, at most five, no duplicate, normalised", () => {
    for (const host of ["a.fr", "b.fr", "c.fr", "d.fr", "e.fr"]) rememberCustomHost(host);
    rememberCustomHost("C.FR/");
    expect(stored()).toEqual(["https://c.fr", "https://e.fr", "https://d.fr", "https://b.fr", "https://a.fr"]);
    rememberCustomHost("f.fr");
    expect(stored()).toEqual(["https://f.fr", "https://c.fr", "https://e.fr", "https://d.fr", "https://b.fr"]);
  });

  test("built-in and unusable addresses are never stored", () => {
    rememberCustomHost(`https://pcn.${PLATFORM_DOMAIN}/`);
    rememberCustomHost("http://127.0.0.1:8003");
    rememberCustomHost("https://");
    rememberCustomHost("  ");
    expect(window.localStorage.getItem(CUSTOM_HOSTS_KEY)).toBeNull();
  });

  test.each([
    ["not json", "{oops", []],
    ["not an array", '{"0":"https://a.fr"}', []],
    ["a text", '"https://a.fr"', []],
    ["mixed elements", '["https://a.fr", 3, null, {"u":1}, "https://b.fr"]', ["https://a.fr", "https://b.fr"]],
  ])("reading %s", (_name, value, expected) => {
    window.localStorage.setItem(CUSTOM_HOSTS_KEY, value);
    expect(readCustomHosts()).toEqual(expected);
  });

  test("a failing storage reads as empty and a failed write is ignored", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(readCustomHosts()).toEqual([]);
    expect(() => rememberCustomHost("a.fr")).not.toThrow();
  });

  test("entries: built-ins, usable remembered addresses, then the free-address entry", () => {
    window.localStorage.setItem(
      CUSTOM_HOSTS_KEY,
      JSON.stringify(["https://z.fr", "", `https://mbn.${PLATFORM_DOMAIN}`, "Y.fr/", "https://z.fr"]),
    );
    const entries = buildPlatformEntries();
    expect(entries.slice(38).map((e) => [e.id, e.name, e.url])).toEqual([
      ["custom:https://z.fr", "https://z.fr", "https://z.fr"],
      ["custom:https://y.fr", "https://y.fr", "https://y.fr"],
      ["custom", "Autre — saisir une adresse", ""],
    ]);
  });
});
