// How long a text may be where the page shows it. The platform's answers may hold texts of
// megabytes (a room name, a subject, a date, a first name); laid out whole, such a text costs the
// web process gigabytes. Every text node the page renders passes through `shownText` (the hook
// below), so no screen, present or to come, can show one of any length.
import { options } from "preact";

/** The most UTF-16 code units a shown text holds, "…" included: far beyond any real text. */
export const SHOWN_TEXT_LIMIT = 16 * 1024;

/** The text's first `limit` UTF-16 code units at most, never ending inside a surrogate pair. */
export function startOf(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

/**
 * The text as the page shows it: whole while it fits `SHOWN_TEXT_LIMIT`; otherwise, or when
 * `cut` says it is the start of a longer one, its start and "…", `SHOWN_TEXT_LIMIT` at most.
 * A cut text is a new string, so it never holds the long one it was cut from in memory.
 */
export function shownText(text: string, cut = false): string {
  if (!cut && text.length <= SHOWN_TEXT_LIMIT) return text;
  return `${startOf(text, SHOWN_TEXT_LIMIT - 1)}…`;
}

// Preact calls this hook for every node it creates; a text node's props are its text.
const previousVNodeHook = options.vnode;
options.vnode = (vnode) => {
  const node = vnode as unknown as { type: unknown; props: unknown };
  if (node.type === null && typeof node.props === "string") node.props = shownText(node.props);
  previousVNodeHook?.(vnode);
};
