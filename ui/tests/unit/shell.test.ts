// The real bridge module, with a stand-in for the shell's script-message handler.
import { beforeEach, expect, test, vi } from "vitest";

type ShellModule = typeof import("../../src/shell");

let posted: Array<{ id: number; cmd: string; args: Record<string, unknown> }>;
let postReply: () => unknown;
let shell: ShellModule;

const answer = (id: number, ok: boolean, value: unknown) => window.__VELMORA__!.__answer!(id, ok, value);
const emit = (name: string, payload: unknown) => window.__VELMORA__!.__emit!(name, payload);
const lastId = () => posted.at(-1)!.id;

beforeEach(async () => {
  posted = [];
  postReply = () => Promise.resolve(null);
  delete window.__VELMORA__;
  vi.resetModules();
  shell = await vi.importActual<ShellModule>("../../src/shell");
  window.webkit = {
    messageHandlers: {
      [shell.BRIDGE_HANDLER]: {
        postMessage: (message: unknown) => {
          posted.push(message as (typeof posted)[number]);
          return postReply();
        },
      },
    },
  };
});

test("a request carries id, command and arguments; answers settle by id, as data", async () => {
  const first = shell.invoke("login", { serverUrl: "https://e.fr", email: "a", password: "b" });
  const second = shell.invoke("logout");
  expect(posted).toEqual([
    { id: posted[0].id, cmd: "login", args: { serverUrl: "https://e.fr", email: "a", password: "b" } },
    { id: posted[1].id, cmd: "logout", args: {} },
  ]);
  expect(posted[0].id).not.toBe(posted[1].id);

  answer(posted[1].id, false, "Aucune session active");
  answer(posted[0].id, true, "alert(1)");
  answer(posted[0].id, true, "second answer is ignored");
  answer(9999, true, "unknown call");
  await expect(first).resolves.toBe("alert(1)");
  await expect(second).rejects.toBe("Aucune session active");
});

test("a refused or impossible post rejects the call", async () => {
  postReply = () => Promise.reject(new Error("not allowed: updater.check"));
  await expect(shell.checkUpdate()).rejects.toThrow("not allowed: updater.check");
  postReply = () => {
    throw new Error("cannot serialise");
  };
  await expect(shell.invoke("get_dashboard")).rejects.toThrow("cannot serialise");
  delete window.webkit;
  await expect(shell.invoke("get_dashboard")).rejects.toContain("get_dashboard");
});

test("events reach every listener until it unlistens", async () => {
  const first = vi.fn();
  const second = vi.fn();
  const subscribing = shell.listen("incoming-call", first);
  expect(posted.at(-1)).toMatchObject({ cmd: "event.listen", args: { event: "incoming-call" } });
  answer(lastId(), true, 7);
  const unlisten = await subscribing;
  const other = shell.listen("incoming-call", second);
  answer(lastId(), true, 8);
  await other;

  emit("incoming-call", { room_id: "r" });
  emit("dashboard-updated", {});
  expect(first.mock.calls).toEqual([[{ room_id: "r" }]]);
  expect(second).toHaveBeenCalledTimes(1);

  unlisten();
  unlisten();
  expect(posted.filter((p) => p.cmd === "event.unlisten").map((p) => p.args)).toEqual([{ event: "incoming-call", id: 7 }]);
  emit("incoming-call", { room_id: "s" });
  expect(first).toHaveBeenCalledTimes(1);
  expect(second).toHaveBeenCalledTimes(2);
});

test("a refused subscription drops its handler", async () => {
  const handler = vi.fn();
  const subscribing = shell.listen("dashboard-updated", handler);
  answer(lastId(), false, "event.listen refusé");
  await expect(subscribing).rejects.toBe("event.listen refusé");
  emit("dashboard-updated", {});
  expect(handler).not.toHaveBeenCalled();
});

test("updates: check answers null or the offer, install passes the offer, restart asks the process", async () => {
  const none = shell.checkUpdate();
  answer(lastId(), true, null);
  await expect(none).resolves.toBeNull();
  const offer = { version: "0.2.0", body: "notes" };
  const installing = shell.downloadAndInstall(offer);
  expect(posted.at(-1)).toMatchObject({ cmd: "updater.download_and_install", args: { update: offer } });
  answer(lastId(), true, null);
  await installing;
  void shell.restart();
  expect(posted.at(-1)).toMatchObject({ cmd: "process.restart", args: {} });
});
