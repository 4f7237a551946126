// Debian's Chromium with the built page served on loopback and the fake native
// shell installed before the page's script; every browser suite starts here.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { BRIDGE_HANDLER } from "../../src/bridgeHandler";
import { installFakeNative } from "./fakeNative";
import { serveDist, type StaticServer } from "./staticServer";

export const ui = resolve(__dirname, "../..");

export interface Browser {
  server: StaticServer;
  context: BrowserContext;
  page: Page;
  platformUrl: string;
  close(): Promise<void>;
}

export async function launchBrowser(): Promise<Browser> {
  const dist = join(ui, "dist");
  const server = await serveDist(dist, join(dist, "pelmo/platforms/eclat-bfc.png"));
  const platformUrl = `${server.url}/platform`;
  const profile = mkdtempSync(join(tmpdir(), "velmora-ui-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 420, height: 640 },
    locale: "fr-FR",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--lang=fr-FR",
    ],
  });
  // The font service never answers here: the page must render regardless.
  await context.route("https://fonts.googleapis.com/**", () => undefined);
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  await context.addInitScript(installFakeNative, { handler: BRIDGE_HANDLER, platformUrl });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    server,
    context,
    page,
    platformUrl,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
