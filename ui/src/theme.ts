// Lays a platform's colours and skin over the style sheet's variables.
import type { PelmoTheme } from "./types";

const SIX_DIGITS = /^#?([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/;

/** Moves each channel of a "#rrggbb" colour towards `target` by `ratio`; null for any other form. */
export function mixColor(color: string, target: number, ratio: number): string | null {
  const match = SIX_DIGITS.exec(color);
  if (!match) return null;
  const channels = match.slice(1, 4).map((hex) => {
    const c = parseInt(hex, 16);
    const mixed = Math.floor(c + (target - c) * ratio + 0.5);
    return Math.min(255, Math.max(0, mixed)).toString(16).padStart(2, "0");
  });
  return "#" + channels.join("");
}

function nonEmpty(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

// Functions that would make a variable fetch an address or stand for another value.
const NOT_A_PLAIN_COLOUR = /url\(|var\(|env\(|attr\(|\\/i;

/** The text when the web view reads it as a colour that loads nothing, else null. */
function baseColor(value: unknown): string | null {
  const text = nonEmpty(value);
  if (text === null || NOT_A_PLAIN_COLOUR.test(text)) return null;
  return globalThis.CSS?.supports?.("color", text) ? text : null;
}

function setVariable(style: CSSStyleDeclaration, name: string, value: string | null): void {
  if (value === null) style.removeProperty(name);
  else style.setProperty(name, value);
}

/** Applies a theme to the document root, or restores the sheet's defaults with null. */
export function applyTheme(theme: PelmoTheme | null | undefined): void {
  const root = document.documentElement;
  const primary = baseColor(theme?.primaryColor);
  const secondary = baseColor(theme?.secondaryColor);
  const derived = (base: string | null, target: number, ratio: number) =>
    base === null ? null : mixColor(base, target, ratio);

  setVariable(root.style, "--primary", primary);
  setVariable(root.style, "--primary-dark", derived(primary, 0, 0.18));
  setVariable(root.style, "--secondary", secondary);
  setVariable(root.style, "--secondary-dark", derived(secondary, 0, 0.18));
  setVariable(root.style, "--secondary-pale", derived(secondary, 255, 0.88));

  const skin = nonEmpty(theme?.skin);
  if (skin === null) root.removeAttribute("data-pelmo-skin");
  else root.setAttribute("data-pelmo-skin", skin);
}
