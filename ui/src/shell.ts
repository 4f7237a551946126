// The page's side of the bridge to the native shell. Every other module
// reaches native code through here, so tests can swap this one module.
//
// Request: {id, cmd, args} posted to the script-message handler below.
// Answer:  the shell evaluates window.__VELMORA__.__answer(id, ok, value).
// Event:   the shell evaluates window.__VELMORA__.__emit(name, payload).
import { BRIDGE_HANDLER } from "./bridgeHandler";
import type { UpdateInfo } from "./types";

export { BRIDGE_HANDLER };

type Handler = (payload: unknown) => void;

interface MessageHandler {
  postMessage(message: unknown): unknown;
}

interface BridgeGlobal {
  __answer?: (id: number, ok: boolean, value: unknown) => void;
  __emit?: (name: string, payload: unknown) => void;
  [key: string]: unknown;
}

declare global {
  interface Window {
    __VELMORA__?: BridgeGlobal;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

const pending = new Map<number, { resolve: (value: unknown) => void; reject: (reason: unknown) => void }>();
const handlers = new Map<string, Set<Handler>>();
let nextId = 1;

function settle(id: number, ok: boolean, value: unknown): void {
  const call = pending.get(id);
  // An answer for a call this page never made (or made before a reload) is dropped.
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(value);
}

function emit(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      // One faulty handler must not keep the event from the others.
      console.error(error);
    }
  }
}

function installGlobal(): void {
  const global = (window.__VELMORA__ ??= {});
  global.__answer = settle;
  global.__emit = emit;
}

installGlobal();

/** Invokes a command or a platform operation ("module.operation") of the shell. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handler = window.webkit?.messageHandlers?.[BRIDGE_HANDLER];
    if (!handler) {
      reject(`Pont natif indisponible (${cmd})`);
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      const posted = handler.postMessage({ id, cmd, args });
      // The reply of the post itself only acknowledges it; a refused post ends the call.
      if (posted && typeof (posted as Promise<unknown>).then === "function") {
        (posted as Promise<unknown>).then(undefined, (reason: unknown) => settle(id, false, reason));
      }
    } catch (error) {
      settle(id, false, error);
    }
  });
}

/**
 * Subscribes to a shell event. Resolves, once the shell has taken the
 * subscription, to the function that ends it.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const local = handler as Handler;
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(local);
  let id: unknown;
  try {
    id = await invoke("event.listen", { event });
  } catch (error) {
    set.delete(local);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    handlers.get(event)?.delete(local);
    invoke("event.unlisten", { event, id }).catch(() => undefined);
  };
}

/** Asks the updater for a newer version; null when none is offered. */
export async function checkUpdate(): Promise<UpdateInfo | null> {
  const update = await invoke<UpdateInfo | null>("updater.check", {});
  return update ?? null;
}

/** Downloads, verifies and installs the update the last check offered. */
export function downloadAndInstall(update: UpdateInfo): Promise<void> {
  return invoke<void>("updater.download_and_install", { update });
}

/** Starts the program again. */
export function restart(): Promise<void> {
  return invoke<void>("process.restart", {});
}
