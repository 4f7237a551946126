import { useEffect } from "react";

export const RING_PERIOD_MS = 2500;
const TONES: Array<[frequency: number, offset: number]> = [
  [880, 0],
  [660, 0.35],
];
const PEAK_GAIN = 0.18;
const ATTACK_S = 0.03;
const RELEASE_END_S = 0.3;
const TONE_LENGTH_S = 0.32;

type AudioContextClass = typeof AudioContext;

function audioContextClass(): AudioContextClass | undefined {
  const scope = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

function playTone(context: AudioContext, frequency: number, start: number): void {
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = "sine";
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, start);
  gain.gain.linearRampToValueAtTime(PEAK_GAIN, start + ATTACK_S);
  gain.gain.linearRampToValueAtTime(0, start + RELEASE_END_S);
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.start(start);
  oscillator.stop(start + TONE_LENGTH_S);
}

/** Rings a two-tone call signal every 2.5 s while `active` holds. */
export function useRingtone(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    let context: AudioContext;
    try {
      const Context = audioContextClass();
      if (!Context) return;
      context = new Context();
    } catch {
      return; // No sound; the banner still shows.
    }
    const ring = () => {
      try {
        const t = context.currentTime;
        for (const [frequency, offset] of TONES) playTone(context, frequency, t + offset);
      } catch {
        // A ring that cannot sound is skipped.
      }
    };
    ring();
    const timer = setInterval(ring, RING_PERIOD_MS);
    return () => {
      clearInterval(timer);
      try {
        context.close().catch(() => undefined);
      } catch {
        // Closing a broken context changes nothing.
      }
    };
  }, [active]);
}
