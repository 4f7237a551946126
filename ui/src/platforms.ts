// The built-in platforms, the address rule and the remembered addresses.

export interface PlatformEntry {
  id: string;
  name: string;
  url: string;
  icon?: string;
}

/** Domain shared by every built-in platform address. */
export const PLATFORM_DOMAIN = "pelmo.example";

const LOGOS = "/pelmo/platforms/";

const hosted: Array<[id: string, name: string, logo: string]> = [
  ["mln", `mln.${PLATFORM_DOMAIN} (Île-de-France)`, "pelmocore.svg"],
  ["pcn", "ParisClasseNumérique (Paris)", "pcn.svg"],
  ["mbn", "Mon Bureau Numérique (Grand Est)", "mbn.svg"],
  ["hdf", "Pelmo des Hauts-de-France (Hauts-de-France)", "hdf.svg"],
  ["ttt", `ttt.${PLATFORM_DOMAIN} (Bretagne)`, "ttt.svg"],
  ["eclat-bfc", "Éclat-BFC (Bourgogne-Franche-Comté)", "eclat-bfc.png"],
  ["mcer", "Ma Classe en Région (Auvergne-Rhône-Alpes)", "mcer.svg"],
  ["atr", "Atrium (Provence-Alpes-Côte d'Azur)", "atr.svg"],
  ["ot", "Net O' Centre (Centre-Val de Loire)", "ot.svg"],
  ["mlc", "Lycée Connecté (Nouvelle Aquitaine)", "mlc.svg"],
  ["meo", "mon pelmo (Occitanie)", "meo.png"],
  ["gwada", "Pelmo de Guadeloupe (Guadeloupe)", "pelmocore.svg"],
  ["edn", "l'Éduc de Normandie (Normandie)", "edn.webp"],
  ["wilapa", "Wilapa (Guyane)", "wilapa.png"],
  ["elyco", "e-lyco (Pays de la Loire)", "elyco.png"],
  ["leia", "Leia (Corse)", "leia.png"],
  ["31", "e co//ège 31 (Haute-Garonne)", "31.png"],
  ["metice", "Métice (Réunion)", "metice.png"],
  ["77", "Pelmo77 (Seine-et-Marne)", "pelmo77.svg"],
  ["93", "webcollège (Seine-Saint-Denis)", "93.png"],
  ["eprimo", "e-primo (Pays de la Loire)", "eprimo.png"],
  ["may", "Pelmo de Mayotte (Mayotte)", "pelmocore.svg"],
  ["94k", "Pelmo Val de Marne (Val de Marne)", "94.svg"],
  ["nati", "Natitahi/Natirua (Polynésie française)", "nati.png"],
  ["04", "Pelmo04 (Alpes-de-Haute-Provence)", "pelmo04.svg"],
  ["05", "Pelmo des collèges haut-alpins (Hautes-Alpes)", "05.svg"],
  ["06", "Agora 06 (Alpes-Maritimes)", "06.png"],
  ["13", "Espace Collégien de Provence (Bouches-du-Rhône)", "13.png"],
  ["83", "Pelmo83 (Var)", "83.png"],
  ["84", "@ucollege84 (Vaucluse)", "pelmo84.svg"],
  ["78", "e-Collège (Yvelines)", "ecollege.png"],
  ["16", "Pelmo16 (Charente)", "16.png"],
  ["92", "Pelmo des Hauts-de-Seine (Hauts-de-Seine)", "92.svg"],
  ["86", "Pelmo de la Vienne (Vienne)", "86.svg"],
  ["re1e", "Pelmo des écoles (Académie de Reims)", "reims-1d.png"],
  ["91", `91.${PLATFORM_DOMAIN} (Essonne)`, "mclg.png"],
];

export const BUILTIN_PLATFORMS: readonly PlatformEntry[] = [
  ...hosted.map(([id, name, logo]) => ({ id, name, url: `https://${id}.${PLATFORM_DOMAIN}`, icon: LOGOS + logo })),
  { id: "localhost-launcher", name: "Développement — launcher local", url: "http://127.0.0.1:8090" },
  { id: "localhost-dev", name: "Développement — instance locale", url: "http://127.0.0.1:8003" },
];

export const CUSTOM_ENTRY_ID = "custom";
export const CUSTOM_HOSTS_KEY = "velmora-desktop:custom-hosts";
const MAX_CUSTOM_HOSTS = 5;

/** The one form in which the page handles a platform address; "" when it is not one. */
export function normalizeServerUrl(text: string | null | undefined): string {
  const trimmed = (text ?? "").trim();
  if (trimmed === "") return "";
  const withScheme = /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
  let href: string;
  try {
    href = new URL(withScheme).href;
  } catch {
    return "";
  }
  return href.endsWith("/") ? href.slice(0, -1) : href;
}

/** Search key: accents removed, lower case, outer blanks trimmed. */
export function foldSearchText(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().trim();
}

function isBuiltinUrl(url: string): boolean {
  return BUILTIN_PLATFORMS.some((platform) => platform.url === url);
}

/** The addresses the user confirmed earlier, most recent first. */
export function readCustomHosts(): string[] {
  try {
    const stored = window.localStorage.getItem(CUSTOM_HOSTS_KEY);
    if (stored === null) return [];
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((item): item is string => typeof item === "string");
  } catch {
    return [];
  }
}

/** Records an address the user confirmed; built-in addresses are never stored. */
export function rememberCustomHost(address: string): void {
  const url = normalizeServerUrl(address);
  if (url === "" || isBuiltinUrl(url)) return;
  const hosts = [url, ...readCustomHosts().filter((host) => host !== url)].slice(0, MAX_CUSTOM_HOSTS);
  try {
    window.localStorage.setItem(CUSTOM_HOSTS_KEY, JSON.stringify(hosts));
  } catch {
    // A full or disabled storage only costs the shortcut.
  }
}

/** Built-ins, then remembered addresses, then the free-address entry. */
export function buildPlatformEntries(): PlatformEntry[] {
  const remembered: PlatformEntry[] = [];
  for (const stored of readCustomHosts()) {
    const url = normalizeServerUrl(stored);
    if (url === "" || isBuiltinUrl(url) || remembered.some((entry) => entry.url === url)) continue;
    remembered.push({ id: `custom:${url}`, name: url, url });
  }
  return [
    ...BUILTIN_PLATFORMS,
    ...remembered,
    { id: CUSTOM_ENTRY_ID, name: "Autre — saisir une adresse", url: "" },
  ];
}
