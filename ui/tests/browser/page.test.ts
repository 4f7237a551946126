// The built page in a real browser engine (Debian's Chromium), driven through
// the same bridge calls the native shell makes.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, test } from "vitest";
import { launchBrowser, ui, type Browser } from "./launch";
import type { StaticServer } from "./staticServer";

const shots = resolve(ui, "../build/ui-screenshots");

let browser: Browser;
let server: StaticServer;
let page: Page;
let platformUrl: string;
const pageErrors: string[] = [];

const calls = () => page.evaluate(() => (window as any).__fakeNative.calls as Array<{ cmd: string; args: any }>);
const shot = (name: string) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
const cssVariable = (name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
  ({ server, page, platformUrl } = browser);
  page.on("pageerror", (error) => pageErrors.push(String(error)));
}, 60_000);

afterAll(async () => {
  await browser?.close();
});

test("the built document holds one script, one style sheet and an empty root", async () => {
  const html = await (await fetch(server.url + "/index.html")).text();
  expect(html).toMatch(/<html lang="en">/);
  expect(html).toMatch(/<meta charset="UTF-8" \/>/);
  expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  expect(html).toMatch(/<title>Velmora Desktop<\/title>/);
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  expect(scripts).toHaveLength(1);
  expect(scripts[0]).toMatch(/type="module"[^>]* src="\/assets\/index-[\w-]+\.js"/);
  const links = [...html.matchAll(/<link\b[^>]*>/g)].map((m) => m[0]);
  expect(links).toHaveLength(1);
  expect(links[0]).toMatch(/rel="stylesheet"[^>]* href="\/assets\/index-[\w-]+\.css"/);
  expect(html.replace(/\s+/g, "")).toMatch(/<body><divid="root"><\/div><\/body>/);

  await page.goto(server.url + "/");
  // The fonts are asked for without holding back the page.
  await page.waitForSelector('link[href^="https://fonts.googleapis.com/css2?family=Roboto"]', { state: "attached" });
});

test("setup with the picker and a theme preview, then sign-in", async () => {
  // Renders although the font request hangs (which would never end); the bound leaves room for a loaded machine.
  await page.getByText("Choisissez l'Pelmo de votre établissement pour commencer.").waitFor({ timeout: 15_000 });
  await page.getByText("Nouvelle version 0.2.0 disponible").waitFor();
  await shot("01-setup");

  await page.locator(".platform-toggle").click();
  await page.waitForFunction(() => document.activeElement?.classList.contains("platform-filter"));
  const logos = await page.$$eval(".platform-list img.platform-logo", async (images) => {
    await Promise.all(images.map((img) => (img as HTMLImageElement).decode().catch(() => undefined)));
    return images.map((img) => [img.getAttribute("src"), (img as HTMLImageElement).naturalWidth]);
  });
  expect(logos).toHaveLength(36);
  expect(logos.filter(([, width]) => width === 0)).toEqual([]);
  await page.keyboard.type("normandie");
  await shot("02-picker-search");
  expect(await page.locator(".platform-option").count()).toBe(2);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  expect(await page.locator(".platform-toggle-label").textContent()).toBe("Autre — saisir une adresse");
  await page.waitForFunction(() => document.activeElement?.closest(".pelmo-host-field") !== null);
  await page.keyboard.type(platformUrl.replace("http://", "HTTP://") + "/");

  // The platform's PNG logo stands in once its dashboard logo is missing.
  await page.waitForFunction(
    () => document.querySelector<HTMLImageElement>(".brand-logo")?.src.endsWith("/img/illustrations/logo.png"),
  );
  expect(await cssVariable("--primary")).toBe("#6a4bc4");
  expect(await cssVariable("--secondary-dark")).toBe("#167158");
  // A preview waits for the typing to pause; a loaded machine may pause mid-address and preview
  // what was typed so far, so only the last preview must be the whole address.
  const themeRequests = (await calls()).filter((c) => c.cmd === "get_pelmo_theme");
  expect(themeRequests.map((c) => c.args.serverUrl).slice(-1)).toEqual([platformUrl]);
  await shot("03-setup-preview");

  await page.getByRole("button", { name: "Continuer" }).click();
  await page.getByRole("button", { name: "Se connecter" }).waitFor();
  expect(await page.locator(".server-line").textContent()).toBe(`${platformUrl.replace("http://", "")} modifier`);
  expect(await page.evaluate(() => localStorage.getItem("velmora-desktop:custom-hosts"))).toBe(
    JSON.stringify([platformUrl]),
  );
  await page.keyboard.type("cmartin");
  await page.getByLabel("Mot de passe").fill("faux");
  await page.keyboard.press("Enter");
  await page.getByText("Identifiants invalides").waitFor();
  // The typed password lives in the field only, never in an attribute a style sheet could read.
  const attributes = await page.$$eval("form, form *", (elements) =>
    elements.flatMap((element) => [...element.attributes].map((a) => `${element.tagName} ${a.name}=${a.value}`)),
  );
  expect(attributes.filter((text) => text.includes("faux"))).toEqual([]);
  await shot("04-login-error");
  await page.getByLabel("Mot de passe").fill("secret");
  await page.getByRole("button", { name: "Se connecter" }).click();
  await page.getByText("Connecté en tant que").waitFor();
});

test("dashboard, with a hostile description kept inert", async () => {
  await page.getByText("Lire « Candide »").waitFor();
  expect(await page.locator(".next-course-time").textContent()).toBe("08:05 – 09:00");
  expect(await page.locator(".badge").allTextContents()).toEqual(["1", "3"]);
  // The same kinds of elements, added after the render and removed again: once their
  // requests and handlers have run, the hostile ones' would have run too.
  await page.evaluate(
      () => new Promise<void>((done) => {
        const img = document.createElement('img');
        const frame = document.createElement('iframe');
        let pending = 2;
        const settle = () => {
          if (--pending > 0) return;
          img.remove();
          frame.remove();
          done();
        };
        img.onload = img.onerror = frame.onload = settle;
        img.src = '/probe.png';
        frame.src = '/probe-frame';
        document.body.append(img, frame);
      }),
  );
  expect(server.requests).toEqual(expect.arrayContaining(['/probe.png', '/probe-frame']));
  expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  expect(server.requests.filter((path) => path.startsWith("/pwn"))).toEqual([]);
  expect(await page.locator(".list-item-desc img, .list-item-desc script, .list-item-desc iframe").count()).toBe(0);
  await shot("05-dashboard");
});

test("an incoming call rings on top until it is ignored", async () => {
  await page.evaluate(() =>
    (window as any).__VELMORA__.__emit("incoming-call", { room_id: "r1", label: "3e B", voice_only: false }),
  );
  const banner = page.getByRole("alert");
  await banner.waitFor();
  expect(await banner.locator(".call-banner__label").textContent()).toBe("🎥 Appel vidéo entrant — 3e B");
  await shot("06-call");
  await banner.getByRole("button", { name: "Ignorer" }).click();
  await banner.waitFor({ state: "detached" });
  await page.waitForFunction(() =>
    (window as any).__fakeNative.calls.some((c: { cmd: string }) => c.cmd === "dismiss_incoming_call"),
  );
});

test("settings from the tray's navigate request, saved in order", async () => {
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent("velmora-desktop://navigate", { detail: "/settings" })),
  );
  await page.getByRole("heading", { name: "Paramètres" }).waitFor();
  // The remembered address is listed as its own row now.
  expect(await page.locator(".platform-toggle-label").textContent()).toBe(platformUrl);
  await page.getByLabel("Activé").check();
  await page.getByLabel("De", { exact: true }).fill("21:15");
  await page.getByLabel("Notes").check();
  await shot("07-settings");
  const before = (await calls()).length;
  await page.getByRole("button", { name: "Enregistrer" }).click();
  await page.getByText("Préférences enregistrées.").waitFor();
  const saves = (await calls()).slice(before).filter((c) => c.cmd.startsWith("save_"));
  expect(saves.map((c) => c.cmd)).toEqual(["save_preferences", "save_establishment_config"]);
  expect(saves[0].args.preferences).toMatchObject({
    quiet_hours: { enabled: true, start: "21:15", end: "07:00" },
    poll_interval_secs: 300,
  });
  expect(saves[1].args.config).toEqual({
    server: { url: platformUrl },
    features: { chat: true, notifications: true, videoconference: true, matrix: false },
  });
  await shot("08-settings-saved");
  await page.getByTitle("Fermer").click();
  await page.getByText("Connecté en tant que").waitFor();
});

test("the update banner installs and asks for a restart", async () => {
  await page.getByRole("button", { name: "Mettre à jour" }).click();
  await page.getByRole("button", { name: "Installation…" }).waitFor();
  await page.waitForFunction(() =>
    (window as any).__fakeNative.calls.some((c: { cmd: string }) => c.cmd === "process.restart"),
  );
  await shot("09-update-installing");
  expect(pageErrors).toEqual([]);
});

test("a platform colour that is not a plain colour is never applied, nor fetched", async () => {
  // A reload starts over at setup: the stand-in's configuration is gone.
  await page.reload();
  await page.locator(".platform-toggle").click();
  await page.getByRole("option", { name: /Autre — saisir une adresse/ }).click();
  await page.waitForFunction(() => document.activeElement?.closest(".pelmo-host-field") !== null);
  await page.keyboard.type(`${platformUrl}-beacon`);
  await page.waitForFunction(
    () => getComputedStyle(document.documentElement).getPropertyValue("--secondary").trim() === "burlywood",
  );
  expect(await page.evaluate(() => document.documentElement.style.getPropertyValue("--primary"))).toBe("");
  expect(await cssVariable("--primary")).toBe("#ff8d2e");
  const button = page.getByRole("button", { name: "Continuer" });
  expect(await button.evaluate((b) => getComputedStyle(b).backgroundImage)).toBe("none");
  await shot("10-setup-colour-refused");
  expect(server.requests.filter((path) => path.includes("beacon"))).toEqual([]);
  expect(pageErrors).toEqual([]);
});
