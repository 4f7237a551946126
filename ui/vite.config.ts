import { defineConfig } from "vitest/config";

// The page renders with Preact through its React-compatible layer: the same
// components and hooks for a fraction of the script to parse at start-up.
// Also maps their subpaths (react-dom/client, react-dom/test-utils...).
const preactCompat = { react: "preact/compat", "react-dom": "preact/compat" };

export default defineConfig({
  resolve: { alias: preactCompat },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  // One script and no chunks: nothing for the module preload polyfill to do.
  build: { outDir: "dist", emptyOutDir: true, modulePreload: { polyfill: false } },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "jsdom",
          include: ["tests/unit/**/*.test.{ts,tsx}"],
          setupFiles: ["tests/unit/setup.ts"],
          // Generous: the suite shares the machine with the native builds in CI.
          testTimeout: 20_000,
          restoreMocks: true,
          // The testing libraries go through the aliases above, so they render with Preact too:
          // their ES builds (the CommonJS ones would skip the aliases), one copy of each, so
          // user-event's events share the act() wrapper the React library installs.
          server: { deps: { inline: [/@testing-library\//] } },
        },
        resolve: { mainFields: ["module"] },
      },
      {
        // Drives the built page in Chromium; `npm test` builds it first.
        extends: true,
        test: {
          name: "browser",
          environment: "node",
          include: ["tests/browser/**/*.test.ts"],
          testTimeout: 30_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
