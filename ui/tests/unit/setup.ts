import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { fake } from "./fakeShell";

// Every component test talks to the fake; shell.test.ts loads the real module itself.
vi.mock("../../src/shell", () => import("./fakeShell"));

// Testing Library drains the renderer's work with a zero timeout, advancing it only
// when it sees Jest's fake clock; point it at Vitest's.
(globalThis as unknown as { jest: unknown }).jest = {
  advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms),
};

// jsdom has no CSS.supports; its style parser stands in for the colour test
// (the browser suite runs the real one).
(globalThis as unknown as { CSS: Pick<typeof CSS, "supports"> }).CSS = {
  supports: ((property: string, value?: string) => {
    const style = document.createElement("div").style;
    style.setProperty(property, value ?? "");
    return style.getPropertyValue(property) !== "";
  }) as typeof CSS.supports,
};

// jsdom lays nothing out, so there is nothing to scroll.
Element.prototype.scrollIntoView = () => undefined;

// The suite shares the machine with the native builds and tests: waits get room.
configure({ asyncUtilTimeout: 10_000 });

beforeEach(() => {
  fake.reset();
  window.localStorage.clear();
  document.documentElement.removeAttribute("style");
  document.documentElement.removeAttribute("data-pelmo-skin");
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
