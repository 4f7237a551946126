import { useEffect, useState } from "react";
import { api, errorText } from "../api";
import { PlatformPicker } from "../components/PlatformPicker";
import { rememberCustomHost } from "../platforms";
import { useArrivalFocus } from "../screenFocus";
import type { EstablishmentConfig, NotificationPreferences, QuietHours, UserPreferences } from "../types";

export const DEFAULT_PREFERENCES: UserPreferences = {
  notifications: {
    messages: true,
    homework: true,
    schedule: true,
    grades: false,
    announcements: true,
    videoconference: true,
  },
  quiet_hours: { enabled: false, start: "22:00", end: "07:00" },
  poll_interval_secs: 120,
  launch_at_startup: true,
};

const SWITCHES: Array<[keyof NotificationPreferences, string]> = [
  ["messages", "Messages"],
  ["homework", "Devoirs"],
  ["schedule", "Emploi du temps"],
  ["grades", "Notes"],
  ["announcements", "Annonces"],
  ["videoconference", "Visioconférences"],
];

interface Props {
  config: EstablishmentConfig;
  onConfigChange: (config: EstablishmentConfig) => void;
  onLogout: () => void;
  onClose: () => void;
}

export function SettingsScreen({ config, onConfigChange, onLogout, onClose }: Props) {
  const [preferences, setPreferences] = useState<UserPreferences>(DEFAULT_PREFERENCES);
  const [address, setAddress] = useState(config.server?.url ?? "");
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const heading = useArrivalFocus<HTMLHeadingElement>();

  useEffect(() => {
    let shown = true;
    api.getPreferences().then(
      (answer) => shown && setPreferences(answer),
      (reason) => shown && setError(errorText(reason)),
    );
    return () => {
      shown = false;
    };
  }, []);

  function flipNotification(key: keyof NotificationPreferences) {
    setPreferences((prefs) => ({ ...prefs, notifications: { ...prefs.notifications, [key]: !prefs.notifications[key] } }));
    setSaved(false);
  }

  function editQuietHours(change: Partial<QuietHours>) {
    setPreferences((prefs) => ({ ...prefs, quiet_hours: { ...prefs.quiet_hours, ...change } }));
  }

  async function save() {
    setError(null);
    const next: EstablishmentConfig = { ...config, server: { url: address === "" ? null : address } };
    try {
      await api.savePreferences(preferences);
      await api.saveEstablishmentConfig(next);
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    if (address !== "") rememberCustomHost(address);
    onConfigChange(next);
    setSaved(true);
  }

  const quiet = preferences.quiet_hours;

  return (
    <main className="app">
      <header className="topbar">
        <h1 className="title" ref={heading} tabIndex={-1}>
          Paramètres
        </h1>
        <button type="button" className="icon-button" title="Fermer" aria-label="Fermer" onClick={onClose}>
          ✕
        </button>
      </header>

      <section className="card">
        <h2 className="section-title">Établissement</h2>
        <PlatformPicker initialUrl={address} onChange={setAddress} />
      </section>

      <section className="card">
        <h2 className="section-title">Notifications</h2>
        {SWITCHES.map(([key, caption]) => (
          <label className="switch-row" key={key}>
            <span>{caption}</span>
            <input type="checkbox" checked={preferences.notifications[key]} onChange={() => flipNotification(key)} />
          </label>
        ))}
      </section>

      <section className="card">
        <h2 className="section-title">Mode silencieux</h2>
        <label className="switch-row">
          <span>Activé</span>
          <input
            type="checkbox"
            checked={quiet.enabled}
            onChange={() => editQuietHours({ enabled: !quiet.enabled })}
          />
        </label>
        {quiet.enabled && (
          <div className="quiet-hours-range">
            <label className="field">
              <span>De</span>
              <input type="time" value={quiet.start} onChange={(event) => editQuietHours({ start: event.currentTarget.value })} />
            </label>
            <label className="field">
              <span>À</span>
              <input type="time" value={quiet.end} onChange={(event) => editQuietHours({ end: event.currentTarget.value })} />
            </label>
          </div>
        )}
      </section>

      {error && <p className="error" role="alert">{error}</p>}
      {saved && <p className="muted small" role="status">Préférences enregistrées.</p>}

      <button type="button" className="button button--primary button--block" onClick={save}>
        Enregistrer
      </button>
      <button type="button" className="button button--danger button--block" onClick={onLogout}>
        Se déconnecter
      </button>
    </main>
  );
}
