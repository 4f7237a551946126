import { describe, expect, test } from "vitest";
import { errorText } from "../../src/api";
import { applyTheme, mixColor } from "../../src/theme";

test.each([
  ["#191919", 0, 0.18, "#151515"], // 25 -> 20.5 rounds up to 21
  ["2a9cc8", 0, 0.18, "#2280a4"],
  ["#2A9CC8", 255, 0.88, "#e5f3f8"],
  ["#000000", 255, 0.88, "#e0e0e0"],
  ["#ffffff", 0, 0, "#ffffff"],
  ["#ff8d2e", 0, 1, "#000000"],
  ["#fff", 0, 0.18, null],
  [" #ff8d2e", 0, 0.18, null],
  ["#ff8d2e ", 0, 0.18, null],
  ["#ff8d2e80", 0, 0.18, null],
  ["rgb(1, 2, 3)", 0, 0.18, null],
  ["##ff8d2e", 0, 0.18, null],
  ["", 0, 0.18, null],
])("mixColor(%j, %d, %d) = %j", (color, target, ratio, expected) => {
  expect(mixColor(color, target, ratio)).toBe(expected);
});

describe("applyTheme", () => {
  const root = document.documentElement;
  const variable = (name: string) => root.style.getPropertyValue(name);

  test("sets the colours, their shades and the skin, and none restores the defaults", () => {
    applyTheme({ skin: "lagune", primaryColor: "#2A9CC8", secondaryColor: "#2a9cc8" });
    expect(variable("--primary")).toBe("#2A9CC8");
    expect(variable("--primary-dark")).toBe("#2280a4");
    expect(variable("--secondary")).toBe("#2a9cc8");
    expect(variable("--secondary-dark")).toBe("#2280a4");
    expect(variable("--secondary-pale")).toBe("#e5f3f8");
    expect(root.getAttribute("data-pelmo-skin")).toBe("lagune");

    applyTheme(null);
    for (const name of ["--primary", "--primary-dark", "--secondary", "--secondary-dark", "--secondary-pale"]) {
      expect(variable(name)).toBe("");
    }
    expect(root.hasAttribute("data-pelmo-skin")).toBe(false);
  });

  test("a short colour keeps its base but drops its shade; empty texts count as none", () => {
    applyTheme({ skin: "a", primaryColor: "#f80", secondaryColor: "#123456" });
    applyTheme({ skin: "", primaryColor: "#f80", secondaryColor: "" });
    expect(variable("--primary")).toBe("#f80");
    expect(variable("--primary-dark")).toBe("");
    expect(variable("--secondary")).toBe("");
    expect(variable("--secondary-pale")).toBe("");
    expect(root.hasAttribute("data-pelmo-skin")).toBe(false);
  });

  // Only what the web view reads as a colour is laid over the sheet; anything else,
  // an address above all, counts as none and takes its shades with it.
  test.each([
    "2a9cc8",
    "url(http://127.0.0.1:9/beacon.png)",
    "URL(beacon.png)",
    "var(--primary)",
    "\\75 rl(beacon.png)",
    "#2a9cc8; background: red",
    "not a colour",
  ])("a primary colour %j counts as none", (color) => {
    applyTheme({ skin: "s", primaryColor: "#123456", secondaryColor: "#123456" });
    applyTheme({ skin: "s", primaryColor: color, secondaryColor: "#2a9cc8" });
    expect(variable("--primary")).toBe("");
    expect(variable("--primary-dark")).toBe("");
    expect(variable("--secondary")).toBe("#2a9cc8");
  });
});

test.each([
  ["Identifiants invalides", "Identifiants invalides"],
  [new Error("boom"), "boom"],
  [42, "Une erreur inattendue est survenue"],
  [undefined, "Une erreur inattendue est survenue"],
  [{ message: "not an error" }, "Une erreur inattendue est survenue"],
])("errorText(%j)", (reason, expected) => {
  expect(errorText(reason)).toBe(expected);
});
