import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CallBanner } from "../../src/components/CallBanner";
import { UpdateBanner } from "../../src/components/UpdateBanner";
import { deferred, fake, PAGE_TIMERS } from "./fakeShell";

const HOURS_6 = 21_600_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...PAGE_TIMERS.toFake] });
});

const tick = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

describe("update banner", () => {
  test("checks at once and every six hours; a later 'no update' keeps the offer", async () => {
    const answers: unknown[] = [null, { version: "0.2.0" }, null];
    fake.on("updater.check", () => answers.shift());
    render(<UpdateBanner />);
    await tick(0);
    expect(fake.callsOf("updater.check")).toHaveLength(1);
    expect(document.querySelector(".update-banner")).toBeNull();
    await tick(HOURS_6 - 1);
    expect(fake.callsOf("updater.check")).toHaveLength(1);
    await tick(1);
    expect(document.querySelector(".update-banner")!.textContent).toBe("Nouvelle version 0.2.0 disponibleMettre à jour");
    await tick(HOURS_6);
    expect(fake.callsOf("updater.check")).toHaveLength(3);
    expect(screen.getByText("Nouvelle version 0.2.0 disponible")).toBeTruthy();
  });

  test("installs, then restarts; a failure gives the button back without a message", async () => {
    const update = { version: "0.3.0", date: "x" };
    fake.on("updater.check", () => update);
    const install = deferred();
    fake.on("updater.download_and_install", () => install.promise);
    fake.on("process.restart", () => {
      throw "refusé";
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<UpdateBanner />);
    await user.click(await screen.findByText("Mettre à jour"));
    expect(screen.getByText("Installation…")).toHaveProperty("disabled", true);
    expect(fake.callsOf("updater.download_and_install")).toEqual([{ update }]);
    expect(fake.callsOf("process.restart")).toEqual([]);
    await act(async () => install.resolve(null));
    expect(fake.callsOf("process.restart")).toEqual([{}]);
    expect(screen.getByText("Mettre à jour")).toHaveProperty("disabled", false);
    expect(document.querySelector(".update-banner")!.textContent).not.toContain("refusé");
  });
});

class FakeParam {
  events: Array<[string, number, number]> = [];
  value = 0;
  setValueAtTime(v: number, t: number) {
    this.events.push(["set", v, t]);
  }
  linearRampToValueAtTime(v: number, t: number) {
    this.events.push(["ramp", v, t]);
  }
}

class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  static failing = false;
  currentTime = 10;
  closed = false;
  destination = { node: "out" };
  tones: Array<{ type: string; frequency: number; start: number; stop: number; gain: FakeParam; to: unknown }> = [];
  constructor() {
    if (FakeAudioContext.failing) throw new Error("no audio device");
    FakeAudioContext.instances.push(this);
  }
  createGain() {
    const gain = new FakeParam();
    return { gain, connect: (to: unknown) => this.tones.at(-1) && (this.tones.at(-1)!.to = to) };
  }
  createOscillator() {
    const tone = { type: "", frequency: 0, start: -1, stop: -1, gain: new FakeParam(), to: null as unknown };
    const context = this;
    return {
      set type(t: string) {
        tone.type = t;
      },
      frequency: {
        set value(v: number) {
          tone.frequency = v;
        },
      },
      connect(node: { gain: FakeParam }) {
        tone.gain = node.gain;
        context.tones.push(tone);
      },
      start: (t: number) => (tone.start = t),
      stop: (t: number) => (tone.stop = t),
    };
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
}

describe("call banner", () => {
  beforeEach(() => {
    FakeAudioContext.instances = [];
    FakeAudioContext.failing = false;
    vi.stubGlobal("AudioContext", FakeAudioContext);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const banner = () => document.querySelector(".call-banner");
  const call = (room_id: string, label: string, voice_only: boolean) =>
    fake.emit("incoming-call", { room_id, label, voice_only });

  test("rings two enveloped tones at once and every 2.5 s, one sequence across replaced calls", async () => {
    render(<CallBanner />);
    await tick(0);
    expect(banner()).toBeNull();
    await call("r1", "Conversation", true);
    expect(screen.getByRole("alert").querySelector(".call-banner__label")!.textContent).toBe(
      "📞 Appel vocal entrant — Conversation",
    );
    const context = FakeAudioContext.instances[0];
    expect(context.tones.map((t) => [t.type, t.frequency, t.start, t.stop])).toEqual([
      ["sine", 880, 10, 10.32],
      ["sine", 660, 10.35, 10.35 + 0.32],
    ]);
    expect(context.tones[1].gain.events).toEqual([
      ["set", 0, 10.35],
      ["ramp", 0.18, 10.35 + 0.03],
      ["ramp", 0, 10.35 + 0.3],
    ]);
    expect(context.tones.every((t) => t.to === context.destination)).toBe(true);

    await tick(1500);
    await call("r2", "3e B", false);
    expect(banner()!.textContent).toContain("🎥 Appel vidéo entrant — 3e B");
    await tick(999);
    expect(context.tones).toHaveLength(2);
    await tick(1);
    expect(context.tones).toHaveLength(4);
    expect(FakeAudioContext.instances).toHaveLength(1);

    await userEvent.setup({ advanceTimers: vi.advanceTimersByTime }).click(screen.getByText("Ignorer"));
    expect(banner()).toBeNull();
    expect(context.closed).toBe(true);
    expect(fake.callsOf("dismiss_incoming_call")).toEqual([{}]);
    await tick(10_000);
    expect(context.tones).toHaveLength(4);
  });

  test("joining opens the call, then dismisses even when opening fails", async () => {
    const opened = deferred();
    fake.on("open_call_in_browser", () => opened.promise);
    fake.on("dismiss_incoming_call", () => {
      throw "ignored";
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<CallBanner />);
    await tick(0);
    await call("room-42", "Maths", false);
    await user.click(screen.getByText("Rejoindre"));
    expect(fake.callsOf("open_call_in_browser")).toEqual([{ roomId: "room-42" }]);
    expect(banner()).not.toBeNull();
    await act(async () => opened.reject("Erreur réseau: down"));
    expect(banner()).toBeNull();
    expect(fake.callsOf("dismiss_incoming_call")).toEqual([{}]);
  });

  test("without an audio device the banner still shows", async () => {
    FakeAudioContext.failing = true;
    render(<CallBanner />);
    await tick(0);
    await call("r", "Sans son", true);
    expect(banner()!.textContent).toContain("Sans son");
    await tick(5000);
    expect(banner()).not.toBeNull();
  });
});
