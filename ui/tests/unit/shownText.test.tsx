import { render, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { SHOWN_TEXT_LIMIT, shownText } from "../../src/shownText";

const L = SHOWN_TEXT_LIMIT;

test.each([
  ["a text that fits", "Mme Dupont", false, "Mme Dupont"],
  ["exactly the limit", "a".repeat(L), false, "a".repeat(L)],
  ["one past the limit", "a".repeat(L + 1), false, `${"a".repeat(L - 1)}…`],
  ["a pair of surrogates astride the cut", `${"a".repeat(L - 2)}😀b`, false, `${"a".repeat(L - 2)}…`],
  ["two-byte characters", "é".repeat(3 * L), false, `${"é".repeat(L - 1)}…`],
  ["the start of a longer text", "court", true, "court…"],
])("shownText: %s", (_, text, cut, expected) => {
  expect(shownText(text, cut)).toBe(expected);
  // Cutting again changes nothing: a text shown twice is shown the same.
  expect(shownText(expected)).toBe(expected);
});

test("every text the page renders is bounded, whatever renders it", () => {
  const name = "W".repeat(3 * L);
  render(
    <p title="t">
      {name} et {"court"}
    </p>,
  );
  const shown = screen.getByTitle("t").textContent!;
  expect(shown).toBe(`${"W".repeat(L - 1)}… et court`);
});
