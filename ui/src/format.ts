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
 * Text content of an HTML fragment from the platform. The fragment is parsed
 * into a template of a document without a browsing context, so nothing in it
 * is fetched, run or attached to the page.
 */
export function stripHtml(html: string): string {
  const inert = document.implementation.createHTMLDocument("");
  const template = inert.createElement("template");
  template.innerHTML = html;
  return template.content.textContent ?? "";
}

export function roomLabel(room: Pick<ChatRoom, "name" | "title">): string {
  return room.name ?? room.title ?? "Conversation";
}
