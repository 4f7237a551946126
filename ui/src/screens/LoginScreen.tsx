import { useState } from "react";
import type { FormEvent } from "react";
import { api, errorText } from "../api";
import { BrandLogo } from "../components/BrandLogo";
import type { SessionInfo } from "../types";

interface Props {
  serverUrl: string;
  skin?: string | null;
  onEditServerUrl: () => void;
  onLoggedIn: (session: SessionInfo) => void;
}

export function LoginScreen({ serverUrl, skin, onEditServerUrl, onLoggedIn }: Props) {
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError(null);
    setBusy(true);
    try {
      onLoggedIn(await api.login(serverUrl, identifier, password));
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="app app--centered">
      <div className="card setup-card">
        <BrandLogo className="brand-logo" serverUrl={serverUrl} skin={skin} />
        <h1 className="brand">Velmora Desktop</h1>
        <p className="muted server-line">
          {serverUrl.replace(/^https?:\/\//, "")}{" "}
          <button type="button" className="link" onClick={onEditServerUrl}>
            modifier
          </button>
        </p>
        <form className="form" onSubmit={submit}>
          <label className="field">
            <span>Identifiant</span>
            <input
              type="text"
              autoComplete="username"
              autoFocus
              value={identifier}
              onChange={(event) => setIdentifier(event.target.value)}
            />
          </label>
          <label className="field">
            <span>Mot de passe</span>
            <input
              type="password"
              autoComplete="current-password"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </label>
          {error && <p className="error">{error}</p>}
          <button type="submit" className="button button--primary" disabled={busy}>
            {busy ? "Connexion…" : "Se connecter"}
          </button>
        </form>
      </div>
    </main>
  );
}
