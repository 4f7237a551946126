import { useId, useLayoutEffect, useRef, useState } from "react";
import type { FormEvent } from "react";
import { api } from "../api";
import { BrandCard } from "../components/BrandCard";
import type { SessionInfo } from "../types";
import { useSubmission } from "../useSubmission";

interface Props {
  serverUrl: string;
  skin?: string | null;
  onEditServerUrl: () => void;
  onLoggedIn: (session: SessionInfo) => void;
}

export function LoginScreen({ serverUrl, skin, onEditServerUrl, onLoggedIn }: Props) {
  const [identifier, setIdentifier] = useState("");
  // Uncontrolled: the password stays out of the page's state and of any value
  // attribute, where a style sheet selector could read it.
  const passwordField = useRef<HTMLInputElement>(null);
  // Focused from the script: the autofocus attribute only counts on a page's first load.
  const identifierField = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => identifierField.current?.focus(), []);
  const { error, busy, submit } = useSubmission();
  const errorId = useId();
  // While the error line shows, both fields are marked invalid and described by it.
  const invalid = error ? { "aria-invalid": true, "aria-describedby": errorId } : {};

  function signIn(event: FormEvent) {
    event.preventDefault();
    void submit(async () => onLoggedIn(await api.login(serverUrl, identifier, passwordField.current?.value ?? "")));
  }

  return (
    <BrandCard serverUrl={serverUrl} skin={skin}>
      <p className="muted server-line">
        {serverUrl.replace(/^https?:\/\//, "")}{" "}
        <button type="button" className="link" onClick={onEditServerUrl}>
          modifier
        </button>
      </p>
      <form className="form" onSubmit={signIn}>
        <label className="field">
          <span>Identifiant</span>
          <input
            type="text"
            autoComplete="username"
            ref={identifierField}
            value={identifier}
            {...invalid}
            onChange={(event) => setIdentifier(event.currentTarget.value)}
          />
        </label>
        <label className="field">
          <span>Mot de passe</span>
          <input
            type="password"
            autoComplete="current-password"
            ref={passwordField}
            {...invalid}
          />
        </label>
        {error && <p className="error" role="alert" id={errorId}>{error}</p>}
        <button type="submit" className="button button--primary" disabled={busy}>
          {busy ? "Connexion…" : "Se connecter"}
        </button>
      </form>
    </BrandCard>
  );
}
