import { options } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { api, errorText } from "./api";
import { CallBanner } from "./components/CallBanner";
import { UpdateBanner } from "./components/UpdateBanner";
import { DashboardScreen } from "./screens/DashboardScreen";
import { LoginScreen } from "./screens/LoginScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { SetupScreen } from "./screens/SetupScreen";
import { ScreenReplacesAnother } from "./screenFocus";
import { applyTheme } from "./theme";
import type { EstablishmentConfig, PelmoTheme, SessionInfo } from "./types";

// Effects run as soon as the render that queued them is done, not after the next frame: an input
// that follows at once (a click on the form's button, a navigation request) finds them applied.
options.requestAnimationFrame = (flush) => queueMicrotask(flush);

export type Screen = "loading" | "setup" | "login" | "dashboard" | "settings";

/** DOM event the notification-area menu dispatches on the window. */
export const NAVIGATE_EVENT = "velmora-desktop://navigate";

function configuredUrl(config: EstablishmentConfig | null): string {
  return config?.server?.url ?? "";
}

export function App() {
  const [screen, setScreen] = useState<Screen>("loading");
  const [config, setConfig] = useState<EstablishmentConfig | null>(null);
  const [session, setSession] = useState<SessionInfo | null>(null);
  const [theme, setTheme] = useState<PelmoTheme | null>(null);
  // Why the configuration could not be read at start; the way on is the setup screen.
  const [startError, setStartError] = useState<string | null>(null);
  // Once the page shows more than its plain loading text, the user may be in it: each screen shown
  // from then on replaces one that may have held the focus.
  const screenReplacesAnother = useRef(false);
  useLayoutEffect(() => {
    if (screen !== "loading" || startError !== null) screenReplacesAnother.current = true;
  });

  useEffect(() => {
    void (async () => {
      let established: EstablishmentConfig;
      try {
        established = await api.getEstablishmentConfig();
      } catch (reason) {
        setStartError(errorText(reason));
        return;
      }
      setConfig(established);
      if (!configuredUrl(established)) {
        setScreen("setup");
        return;
      }
      // A restore that could not run at all (no task for it) leaves the user signed out, as a failed one does.
      const restored = await api.restoreSession().catch(() => null);
      if (restored) {
        setSession(restored);
        setScreen("dashboard");
      } else {
        setScreen("login");
      }
    })();
  }, []);

  // Theme of the configured platform; an answer for an older address is dropped.
  const address = config === null ? null : configuredUrl(config);
  useEffect(() => {
    if (address === null) return;
    if (address === "") {
      setTheme(null);
      applyTheme(null);
      return;
    }
    let current = true;
    api.getPelmoTheme(address).then(
      (answer) => {
        if (!current) return;
        setTheme(answer);
        applyTheme(answer);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [address]);

  useEffect(() => {
    const onNavigate = (event: Event) => {
      if (!session) return;
      const target = (event as CustomEvent<unknown>).detail;
      if (target === "/settings") setScreen("settings");
      else if (target === "/") setScreen("dashboard");
    };
    window.addEventListener(NAVIGATE_EVENT, onNavigate);
    return () => window.removeEventListener(NAVIGATE_EVENT, onNavigate);
  }, [session]);

  function logout() {
    api.logout().then(
      () => {
        setSession(null);
        setScreen("login");
      },
      () => undefined, // The native side held no session: nothing changes.
    );
  }

  let content;
  if (screen === "loading") {
    content = (
      <main className="app app--centered">
        {startError === null ? (
          <p className="muted">Chargement…</p>
        ) : (
          <>
            <p className="error">{startError}</p>
            <button type="button" className="button button--primary" onClick={() => setScreen("setup")}>
              Choisir l'établissement
            </button>
          </>
        )}
      </main>
    );
  } else if (screen === "setup") {
    content = (
      <SetupScreen
        initialUrl={configuredUrl(config) || undefined}
        onDone={(saved) => {
          setConfig(saved);
          setScreen("login");
        }}
      />
    );
  } else if (screen === "login" || !session || !configuredUrl(config)) {
    content = (
      <LoginScreen
        serverUrl={configuredUrl(config)}
        skin={theme?.skin ?? null}
        onEditServerUrl={() => setScreen("setup")}
        onLoggedIn={(info) => {
          setSession(info);
          setScreen("dashboard");
        }}
      />
    );
  } else if (screen === "settings") {
    content = (
      <SettingsScreen
        config={config!}
        onConfigChange={setConfig}
        onLogout={logout}
        onClose={() => setScreen("dashboard")}
      />
    );
  } else {
    content = (
      <DashboardScreen session={session} onOpenSettings={() => setScreen("settings")} onLogout={logout} />
    );
  }

  return (
    <>
      <UpdateBanner />
      <CallBanner />
      <ScreenReplacesAnother.Provider value={screenReplacesAnother}>{content}</ScreenReplacesAnother.Provider>
    </>
  );
}
