// Stand-in for src/shell.ts: commands answer from per-test responders and
// events are emitted by the test.
import { act } from "@testing-library/react";
import type { UpdateInfo } from "../../src/types";

type Responder = (args: Record<string, unknown>) => unknown;
type Handler = (payload: unknown) => void;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

class FakeShell {
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  responders = new Map<string, Responder>();
  listeners = new Map<string, Set<Handler>>();

  reset(): void {
    this.calls = [];
    this.listeners.clear();
    this.responders.clear();
    this.on("updater.check", () => null);
  }

  /** Answers `cmd` with what `respond` returns (a value, a promise, or a throw = rejection). */
  on(cmd: string, respond: Responder): void {
    this.responders.set(cmd, respond);
  }

  callsOf(cmd: string): Array<Record<string, unknown>> {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  commands(): string[] {
    return this.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("updater."));
  }

  async emit(name: string, payload: unknown): Promise<void> {
    await act(async () => {
      for (const handler of this.listeners.get(name) ?? []) handler(payload);
    });
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }
}

export const fake = new FakeShell();

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  fake.calls.push({ cmd, args });
  const respond = fake.responders.get(cmd);
  // A command the test did not script stays pending, like a slow native side.
  if (!respond) return new Promise<T>(() => undefined);
  try {
    return Promise.resolve(respond(args) as T);
  } catch (reason) {
    return Promise.reject(reason);
  }
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const set = fake.listeners.get(event) ?? new Set<Handler>();
  fake.listeners.set(event, set);
  set.add(handler as Handler);
  return () => {
    set.delete(handler as Handler);
  };
}

export async function checkUpdate(): Promise<UpdateInfo | null> {
  return (await invoke<UpdateInfo | null>("updater.check", {})) ?? null;
}

export function downloadAndInstall(update: UpdateInfo): Promise<void> {
  return invoke("updater.download_and_install", { update });
}

export function restart(): Promise<void> {
  return invoke("process.restart", {});
}

export const BRIDGE_HANDLER = "velmora";

/** Fake clocks for the page's own timers; animation frames and promise jobs stay real. */
export const PAGE_TIMERS = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] } as const;
