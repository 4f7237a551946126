import { createContext, useContext, useLayoutEffect, useRef } from "react";
import type { RefObject } from "react";

/**
 * Whether a screen that appears now replaces one the user could be in. `App` turns it on once the
 * page shows more than its first "Chargement…": the screen the start leads to leaves the focus
 * where it is, nowhere on a fresh page.
 */
export const ScreenReplacesAnother = createContext<{ readonly current: boolean }>({ current: false });

/**
 * The element a screen gives the focus to when it replaces another: its heading (with tabIndex -1)
 * or its first control, so that Tab goes on inside the new screen and a screen reader announces it.
 * The focus left with the replaced screen; when it is somewhere else still (a banner), it stays.
 * Only on arrival: re-renders of the same screen, a poll's for one, never move it.
 */
export function useArrivalFocus<T extends HTMLElement>(): RefObject<T | null> {
  const replaces = useContext(ScreenReplacesAnother);
  const target = useRef<T>(null);
  useLayoutEffect(() => {
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (replaces.current && lost) target.current?.focus();
  }, []);
  return target;
}
