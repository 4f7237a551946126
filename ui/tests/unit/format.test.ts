import { expect, test } from "vitest";
import { FRAGMENT_READ_LIMIT, formatCourseTime, formatDueDate, roomLabel, stripHtml } from "../../src/format";

test.each([
  ["2026-12-15T08:05:00", "08:05"],
  ["2026-12-15T8:05:00", "2026-12-15T8:05:00"],
  ["t10:30 T11:45", "11:45"],
  ["10:30", "10:30"],
  ["", ""],
])("formatCourseTime(%j) = %j", (text, expected) => {
  expect(formatCourseTime(text)).toBe(expected);
});

test("formatDueDate writes a short French day without year, and leaves non-dates alone", () => {
  const shown = formatDueDate("2026-12-15T10:00:00");
  expect(shown).toMatch(/^mar\.? 15 déc\.?$/);
  expect(formatDueDate("demain")).toBe("demain");
  expect(formatDueDate("")).toBe("");
});

test("stripHtml keeps the text, decodes references and keeps white space", () => {
  expect(stripHtml("<p>Exercice&nbsp;3 &amp; 4</p><ul><li>page &lt;12&gt;</li></ul>")).toBe(
    "Exercice\u00a03 & 4page <12>",
  );
  expect(stripHtml("  a\n  <b>b</b>  ")).toBe("  a\n  b  ");
  expect(stripHtml("<title>T</title><style>x</style>texte")).toBe("Txtexte");
});

// Whether any of it runs shows only in a real engine (jsdom runs no inserted script and
// loads no image): the browser suite renders such a description on the dashboard.
test('stripHtml keeps a hostile text as text and leaves the page untouched', () => {
  const hostile =
    '<img src="x" onerror="window.__hit = 1"><script>window.__hit = 2</script><svg onload="window.__hit = 3"></svg>ok';
  expect(stripHtml(hostile)).toBe('window.__hit = 2ok');
  expect(document.querySelector("img, script, svg")).toBeNull();
});

test("stripHtml reads only the start of a fragment longer than the limit, and says it was cut", () => {
  const words = "Réunion <b>parents</b> &amp; professeurs ";
  const long = words.repeat(Math.ceil((8 * 1024 * 1024) / words.length));
  const shown = stripHtml(long);
  expect(shown.endsWith("…")).toBe(true);
  expect(shown.length).toBeLessThanOrEqual(FRAGMENT_READ_LIMIT + 1);
  expect(shown.startsWith("Réunion parents & professeurs Réunion")).toBe(true);
  // At the limit nothing is cut; a tag or a pair of surrogates astride it is not shown in half.
  const exact = "a".repeat(FRAGMENT_READ_LIMIT);
  expect(stripHtml(exact)).toBe(exact);
  const tag = "a".repeat(FRAGMENT_READ_LIMIT - 3) + "<b class='x'>b</b>";
  expect(stripHtml(tag)).toBe(`${"a".repeat(FRAGMENT_READ_LIMIT - 3)}…`);
  const pair = "a".repeat(FRAGMENT_READ_LIMIT - 1) + "😀" + "z";
  expect(stripHtml(pair)).toBe(`${"a".repeat(FRAGMENT_READ_LIMIT - 1)}…`);
});

test.each([
  [{ name: "3e B", title: "Classe" }, "3e B"],
  [{ name: null, title: "Classe" }, "Classe"],
  [{ name: "", title: "Classe" }, ""],
  [{}, "Conversation"],
  [{ name: null, title: null }, "Conversation"],
])("roomLabel(%j) = %j", (room, expected) => {
  expect(roomLabel(room)).toBe(expected);
});
