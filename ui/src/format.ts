// Text helpers of the dashboard.
import type { ChatRoom } from "./types";

/** "HH:MM" after the first "T" of a local date-time; the whole text otherwise. */
export function formatCourseTime(text: string): string {
  const match = /T([0-9]{2}:[0-9]{2})/.exec(text);
  return match ? match[1] : text;
}

/** Short French weekday, day and month of a date; the text unchanged when it is not a date. */
export function formatDueDate(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString("fr-FR", { weekday: "short", day: "numeric", month: "short" });
}

/**
 * How much of a fragment is read, in UTF-16 code units: real descriptions and messages
 * hold a few kilobytes, and a card shows no more than this of a longer one.
 */
export const FRAGMENT_READ_LIMIT = 16 * 1024;

/** The fragment's start, at most `FRAGMENT_READ_LIMIT` long, never ending inside a surrogate pair. */
function fragmentStart(html: string): string {
  let end = FRAGMENT_READ_LIMIT;
  const last = html.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return html.slice(0, end);
}

/**
 * Text content of an HTML fragment from the platform. The fragment is parsed
 * into a template of a document without a browsing context, so nothing in it
 * is fetched, run or attached to the page. Only its start is read when it is
 * longer than `FRAGMENT_READ_LIMIT` (the text then ends with "…"): a hostile
 * fragment of megabytes never becomes a tree of that size in the page.
 */
export function stripHtml(html: string): string {
  const cut = html.length > FRAGMENT_READ_LIMIT;
  const inert = document.implementation.createHTMLDocument("");
  const template = inert.createElement("template");
  template.innerHTML = cut ? fragmentStart(html) : html;
  const text = template.content.textContent ?? "";
  return cut ? `${text}…` : text;
}

export function roomLabel(room: Pick<ChatRoom, "name" | "title">): string {
  return room.name ?? room.title ?? "Conversation";
}
