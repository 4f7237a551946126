// Keyboard and screen-reader use of the built page in Chromium: axe-core's WCAG 2.1
// A/AA rules on every screen (colour contrast aside: the palette is fixed), the
// names and states Chromium's accessibility tree gives, and the keyboard paths.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BUILTIN_PLATFORMS } from "../../src/platforms";
import { launchBrowser, type Browser } from "./launch";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let browser: Browser;
let page: Page;
let cdp: CDPSession;
const pageErrors: string[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
  page = browser.page;
  cdp = await browser.context.newCDPSession(page);
  // A missing element fails its step with a message, well before the test times out.
  page.setDefaultTimeout(10_000);
  page.on("pageerror", (error) => pageErrors.push(String(error)));
}, 60_000);

afterAll(async () => {
  await browser?.close();
});

// Each violation as "rule: targets", so a failure names what to fix.
async function axeViolations(): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await (window as any).axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
      rules: { "color-contrast": { enabled: false } },
    });
    return result.violations.map(
      (v: any) => `${v.id}: ${v.nodes.map((n: any) => n.target.join(" ")).join(" | ")}`,
    );
  });
}

async function expectAccessible(screen: string) {
  expect(await axeViolations(), screen).toEqual([]);
}

interface AxNode {
  role: string;
  name: string;
  description: string;
  properties: Record<string, unknown>;
}

// What assistive technology is given: Chromium's own accessibility tree.
async function axTree(): Promise<AxNode[]> {
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  return nodes
    .filter((node) => !node.ignored)
    .map((node) => ({
      role: String(node.role?.value ?? ""),
      name: String(node.name?.value ?? ""),
      description: String(node.description?.value ?? ""),
      properties: Object.fromEntries((node.properties ?? []).map((p) => [p.name, p.value.value])),
    }));
}

const buttonNames = async () =>
  (await axTree())
    .filter((n) => n.role === "button")
    .map((n) => n.name)
    .sort();
const focused = () =>
  page.evaluate(() => {
    const element = document.activeElement!;
    return element.className || element.tagName.toLowerCase();
  });
const panelOpen = async () => (await page.locator(".platform-panel").count()) === 1;
const filterFocused = () => page.waitForFunction(() => document.activeElement?.classList.contains("platform-filter"));

// The active row lies wholly inside the list's visible box, and the list inside the window.
const activeRowInSight = () =>
  page.evaluate(() => {
    const list = document.querySelector(".platform-list")!.getBoundingClientRect();
    const row = document.querySelector(".platform-option.is-active")!.getBoundingClientRect();
    return row.top >= list.top && row.bottom <= list.bottom && row.top >= 0 && row.bottom <= window.innerHeight;
  });
const activeRowName = () => page.locator(".platform-option.is-active .platform-option-name").textContent();

test("the loading screen under the update banner", async () => {
  await page.goto(`${browser.server.url}/?hold=get_establishment_config`);
  await page.getByText("Chargement…").waitFor({ timeout: 15_000 });
  await page.getByText("Nouvelle version 0.2.0 disponible").waitFor();
  await expectAccessible("loading");
  const banner = (await axTree()).find((n) => n.role === "status");
  expect(banner?.properties).toMatchObject({ live: "polite" });
  await page.evaluate(() => (window as any).__fakeNative.release("get_establishment_config"));
  await page.getByText("Choisissez l'Pelmo de votre établissement pour commencer.").waitFor();
  await expectAccessible("setup, picker closed");
});

test("picker: the list is no tab stop, keys keep the active row in sight, Tab closes the panel", async () => {
  await page.locator(".platform-toggle").focus();
  await page.keyboard.press("ArrowDown");
  await filterFocused();
  await expectAccessible("setup, picker open");

  const name = (row: number) => BUILTIN_PLATFORMS[row].name;
  const moves: Array<[string[], string]> = [
    [Array(15).fill("ArrowDown"), name(14)],
    [["End"], "Autre — saisir une adresse"],
    [["Home"], name(0)],
    [[...Array(30).fill("ArrowDown"), "ArrowUp"], name(29)],
  ];
  for (const [keys, row] of moves) {
    for (const key of keys) await page.keyboard.press(key);
    expect(await activeRowName(), keys.join(" ")).toBe(row);
    expect(await activeRowInSight(), keys.join(" ")).toBe(true);
  }

  // Back to the toggle keeps the panel; forward from the filter leaves the picker and closes it.
  await page.keyboard.press("Shift+Tab");
  expect(await focused()).toBe("platform-toggle");
  expect(await panelOpen()).toBe(true);
  await page.keyboard.press("Tab");
  expect(await focused()).toBe("platform-filter");
  await page.keyboard.press("Tab");
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Continuer");
  expect(await page.locator(".platform-toggle").getAttribute("aria-expanded")).toBe("false");
  expect(await panelOpen()).toBe(false);
});

test("picker: a press on the list keeps the filter focused; the free address field closes an open panel", async () => {
  await page.locator(".platform-toggle").click();
  await filterFocused();
  await page.locator(".platform-option").nth(2).hover();
  await page.mouse.down();
  expect(await focused()).toBe("platform-filter");
  await page.mouse.up();
  expect(await page.locator(".platform-toggle-label").textContent()).toBe("Mon Bureau Numérique (Grand Est)");

  // The pointer still rests over the list, which the keys scroll under it: the keys keep the active row.
  await page.keyboard.press("Enter");
  await filterFocused();
  await page.keyboard.press("End");
  expect(await activeRowName()).toBe("Autre — saisir une adresse");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.activeElement?.closest(".pelmo-host-field") !== null);
  await expectAccessible("setup, custom address");

  // With the free address field shown, it is the next stop after the filter.
  await page.locator(".platform-toggle").press("ArrowDown");
  await filterFocused();
  await page.keyboard.press("Tab");
  expect(await page.evaluate(() => document.activeElement?.closest(".pelmo-host-field") !== null)).toBe(true);
  expect(await panelOpen()).toBe(false);
});

test("sign-in: the error is an alert that describes both fields, marked invalid", async () => {
  await page.getByLabel("Adresse de l'Pelmo").fill(browser.platformUrl);
  await page.getByRole("button", { name: "Continuer" }).click();
  await page.getByRole("button", { name: "Se connecter" }).waitFor();
  await expectAccessible("sign-in");
  const fields = async () =>
    (await axTree())
      .filter((n) => n.role === "textbox")
      .map((f) => [f.name, f.description, f.properties.invalid ?? "false"]);
  expect(await fields()).toEqual([
    ["Identifiant", "", "false"],
    ["Mot de passe", "", "false"],
  ]);

  await page.getByLabel("Identifiant").fill("cmartin");
  await page.getByLabel("Mot de passe").fill("faux");
  await page.keyboard.press("Enter");
  await page.getByText("Identifiants invalides").waitFor();
  await expectAccessible("sign-in with an error");
  const tree = await axTree();
  expect(tree.find((n) => n.role === "alert")?.properties).toMatchObject({ live: "assertive" });
  expect(await fields()).toEqual([
    ["Identifiant", "Identifiants invalides", "true"],
    ["Mot de passe", "Identifiants invalides", "true"],
  ]);

  await page.getByLabel("Mot de passe").fill("secret");
  await page.keyboard.press("Enter");
  await page.getByText("Connecté en tant que").waitFor();
});

test("dashboard: icon buttons named by their tooltips; the call banner", async () => {
  await page.getByText("Lire « Candide »").waitFor();
  await expectAccessible("dashboard with data");
  expect(await buttonNames()).toEqual(["Déconnexion", "Mettre à jour", "Ouvrir Velmora", "Paramètres"]);
  // The tooltips stay.
  expect(await page.locator(".icon-button").evaluateAll((b) => b.map((e) => e.getAttribute("title")))).toEqual([
    "Paramètres",
    "Déconnexion",
  ]);

  await page.evaluate(() =>
    (window as any).__VELMORA__.__emit("incoming-call", { room_id: "r1", label: "3e B", voice_only: true }),
  );
  await page.locator(".call-banner").waitFor();
  await expectAccessible("call banner");
  await page.getByRole("button", { name: "Ignorer" }).click();
  await page.locator(".call-banner").waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Paramètres" }).click();
  await page.getByRole("heading", { name: "Paramètres" }).waitFor();
});

test("settings: the saved note is a status message; an empty dashboard", async () => {
  await expectAccessible("settings");
  expect(await buttonNames()).toContain("Fermer");
  await page.getByLabel("Activé").check();
  await expectAccessible("settings with quiet hours");
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await page.getByText("Préférences enregistrées.").waitFor();
  expect((await axTree()).filter((n) => n.role === "status").map((n) => n.properties.live)).toEqual([
    "polite",
    "polite",
  ]);
  await expectAccessible("settings saved");

  const dashboards = () =>
    page.evaluate(() => (window as any).__fakeNative.answered.filter((cmd: string) => cmd === "get_dashboard").length);
  const before = await dashboards();
  await page.evaluate(() => {
    (window as any).__fakeNative.state.dashboard = { next_course: null, homework: [], notifications: [], chat_rooms: [] };
  });
  await page.getByRole("button", { name: "Fermer" }).press("Enter");
  // The cards read empty from the start: the empty dashboard has arrived only once it is answered.
  await expect.poll(dashboards, { timeout: 10_000 }).toBeGreaterThan(before);
  await page.getByText("Aucun cours prévu dans les prochaines 48h.").waitFor();
  // The dashboard's heading takes the focus: after a key, the browser would ring it like a control.
  expect(
    await page.evaluate(() => {
      const heading = document.activeElement!;
      return [heading.textContent, heading.matches(":focus-visible"), getComputedStyle(heading).outlineStyle];
    }),
  ).toEqual(["Camille", true, "none"]);
  await expectAccessible("dashboard empty");
  expect(pageErrors).toEqual([]);
});
