// Text helpers of the dashboard.
import { shownText, startOf } from "./shownText";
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
 * How much of a fragment's markup is read, in UTF-16 code units: far more than an editor wraps
 * around a description (inline styles on every word run to hundreds of kilobytes), and never the
 * whole of a fragment of megabytes.
 */
export const FRAGMENT_MARKUP_LIMIT = 1024 * 1024;

/**
 * Text content of an HTML fragment from the platform, as the page shows it (`shownText`). The
 * fragment is parsed into a template of a document without a browsing context, so nothing in it
 * is fetched, run or attached to the page. Of a fragment longer than `FRAGMENT_MARKUP_LIMIT` only
 * the start is read, and its text ends with "…".
 */
export function stripHtml(html: string): string {
  const cut = html.length > FRAGMENT_MARKUP_LIMIT;
  const inert = document.implementation.createHTMLDocument("");
  const template = inert.createElement("template");
  template.innerHTML = startOf(html, FRAGMENT_MARKUP_LIMIT);
  const text = template.content.textContent ?? "";
  // Nodes no script holds are freed as soon as they leave their tree: a megabyte of markup is
  // tens of megabytes of nodes, which would otherwise wait for a full collection.
  template.content.replaceChildren();
  return shownText(text, cut);
}

export function roomLabel(room: Pick<ChatRoom, "name" | "title">): string {
  return room.name ?? room.title ?? "Conversation";
}
