import { useEffect, useState } from "react";
import { checkUpdate, downloadAndInstall, restart } from "../shell";
import type { UpdateInfo } from "../types";

export const UPDATE_CHECK_PERIOD_MS = 21_600_000;

export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let mounted = true;
    const check = () => {
      checkUpdate().then(
        (found) => {
          // "No update" never hides an offer already shown.
          if (mounted && found) setUpdate(found);
        },
        () => undefined,
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_PERIOD_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  if (!update) return null;

  async function install(offer: UpdateInfo) {
    setInstalling(true);
    try {
      await downloadAndInstall(offer);
      await restart();
    } catch {
      setInstalling(false);
    }
  }

  return (
    <div className="update-banner" role="status">
      <span>Nouvelle version {update.version} disponible</span>
      <button type="button" className="button button--primary" disabled={installing} onClick={() => install(update)}>
        {installing ? "Installation…" : "Mettre à jour"}
      </button>
    </div>
  );
}
