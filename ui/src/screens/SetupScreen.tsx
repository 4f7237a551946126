import { useEffect, useState } from "react";
import type { FormEvent } from "react";
import { api } from "../api";
import { BrandCard } from "../components/BrandCard";
import { PlatformPicker } from "../components/PlatformPicker";
import { rememberCustomHost } from "../platforms";
import { useArrivalFocus } from "../screenFocus";
import { applyTheme } from "../theme";
import type { EstablishmentConfig } from "../types";
import { useSubmission } from "../useSubmission";

export const PREVIEW_DELAY_MS = 300;

interface Props {
  initialUrl?: string | null;
  onDone: (config: EstablishmentConfig) => void;
}

export function SetupScreen({ initialUrl, onDone }: Props) {
  const [address, setAddress] = useState(initialUrl ?? "");
  const [skin, setSkin] = useState<string | null>(null);
  const { error, setError, busy, submit } = useSubmission();
  const heading = useArrivalFocus<HTMLHeadingElement>();

  // Preview the platform's colours once the choice has settled.
  useEffect(() => {
    if (address === "") {
      setSkin(null);
      applyTheme(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      api.getPelmoTheme(address).then(
        (theme) => {
          if (!current) return;
          setSkin(theme?.skin || null);
          applyTheme(theme);
        },
        () => undefined,
      );
    }, PREVIEW_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [address]);

  function choose(event: FormEvent) {
    event.preventDefault();
    if (address === "") {
      setError("Choisissez votre établissement, ou saisissez l'adresse de votre Pelmo.");
      return;
    }
    const config: EstablishmentConfig = {
      server: { url: address },
      features: { chat: true, notifications: true, videoconference: true, matrix: false },
    };
    void submit(async () => {
      await api.saveEstablishmentConfig(config);
      rememberCustomHost(address);
      onDone(config);
    });
  }

  return (
    <BrandCard serverUrl={address} skin={skin} headingRef={heading}>
      <p className="muted">Choisissez l'Pelmo de votre établissement pour commencer.</p>
      <form className="form" onSubmit={choose}>
        <PlatformPicker initialUrl={initialUrl} onChange={setAddress} />
        {error && <p className="error" role="alert">{error}</p>}
        <button type="submit" className="button button--primary" disabled={busy}>
          {busy ? "Vérification…" : "Continuer"}
        </button>
      </form>
    </BrandCard>
  );
}
