import { useEffect, useState } from "react";
import { invoke, listen } from "../shell";
import type { IncomingCall } from "../types";
import { useRingtone } from "../useRingtone";

export function CallBanner() {
  const [call, setCall] = useState<IncomingCall | null>(null);
  useRingtone(call !== null);

  useEffect(() => {
    let mounted = true;
    let unlisten: (() => void) | null = null;
    listen<IncomingCall>("incoming-call", (payload) => setCall(payload)).then(
      (stop) => (mounted ? (unlisten = stop) : stop()),
      () => undefined,
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  if (!call) return null;

  function dismiss() {
    setCall(null);
    invoke("dismiss_incoming_call").catch(() => undefined);
  }

  function join(roomId: string) {
    invoke("open_call_in_browser", { roomId }).then(dismiss, dismiss);
  }

  return (
    <div className="call-banner" role="alert">
      <span className="call-banner__label">
        {call.voice_only ? "📞 Appel vocal entrant" : "🎥 Appel vidéo entrant"} — {call.label}
      </span>
      <div className="call-banner__actions">
        <button type="button" className="button button--primary" onClick={() => join(call.room_id)}>
          Rejoindre
        </button>
        <button type="button" className="button" onClick={dismiss}>
          Ignorer
        </button>
      </div>
    </div>
  );
}
