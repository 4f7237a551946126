import { useEffect, useState } from "react";
import type { FormEvent } from "react";
import { api, errorText } from "../api";
import { BrandLogo } from "../components/BrandLogo";
import { PlatformPicker } from "../components/PlatformPicker";
import { rememberCustomHost } from "../platforms";
import { applyTheme } from "../theme";
import type { EstablishmentConfig } from "../types";

export const PREVIEW_DELAY_MS = 300;

interface Props {
  initialUrl?: string | null;
  onDone: (config: EstablishmentConfig) => void;
}

export function SetupScreen({ initialUrl, onDone }: Props) {
  const [address, setAddress] = useState(initialUrl ?? "");
  const [skin, setSkin] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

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

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError(null);
    if (address === "") {
      setError("Choisissez votre établissement, ou saisissez l'adresse de votre Pelmo.");
      return;
    }
    setBusy(true);
    const config: EstablishmentConfig = {
      server: { url: address },
      features: { chat: true, notifications: true, videoconference: true, matrix: false },
    };
    try {
      await api.saveEstablishmentConfig(config);
      rememberCustomHost(address);
      onDone(config);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="app app--centered">
      <div className="card setup-card">
        <BrandLogo className="brand-logo" serverUrl={address} skin={skin} />
        <h1 className="brand">Velmora Desktop</h1>
        <p className="muted">Choisissez l'Pelmo de votre établissement pour commencer.</p>
        <form className="form" onSubmit={submit}>
          <PlatformPicker initialUrl={initialUrl} onChange={setAddress} />
          {error && <p className="error">{error}</p>}
          <button type="submit" className="button button--primary" disabled={busy}>
            {busy ? "Vérification…" : "Continuer"}
          </button>
        </form>
      </div>
    </main>
  );
}
