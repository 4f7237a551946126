import { expect, test } from "vitest";
import { FRAGMENT_MARKUP_LIMIT, formatCourseTime, formatDueDate, roomLabel, stripHtml } from "../../src/format";
import { SHOWN_TEXT_LIMIT } from "../../src/shownText";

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

// A fragment is cut by its text, not by its markup. jsdom parses markup slowly: here the markup
// that fills a fragment is a comment; the browser suites show pages of word-processor markup.
test("stripHtml shows a long text cut, and reads only the start of a fragment past the markup limit", () => {
  const words = "Réunion <b>parents</b> &amp; professeurs ";
  const long = stripHtml(words.repeat(600));
  expect(long).toHaveLength(SHOWN_TEXT_LIMIT);
  expect(long.startsWith("Réunion parents & professeurs Réunion")).toBe(true);
  expect(long.endsWith("…")).toBe(true);
  const nested = "<span>".repeat(4000) + "court" + "</span>".repeat(4000);
  expect(stripHtml(nested)).toBe("court");

  const padding = (length: number) => `<!--${"x".repeat(length - 7)}-->`;
  const text = "<p>court</p>";
  // Up to the limit the whole fragment is read; past it, its start, and the text says it was cut.
  expect(stripHtml(text + padding(FRAGMENT_MARKUP_LIMIT - text.length))).toBe("court");
  expect(stripHtml(text + padding(FRAGMENT_MARKUP_LIMIT - text.length) + "<b>suite</b>")).toBe("court…");
  // Neither a tag nor a pair of surrogates astride the limit is read in half.
  expect(stripHtml(text + padding(FRAGMENT_MARKUP_LIMIT - text.length - 2) + "<b class='x'>b</b>")).toBe(
    "court…",
  );
  expect(stripHtml(padding(FRAGMENT_MARKUP_LIMIT - 3) + "ab😀z")).toBe("ab…");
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
