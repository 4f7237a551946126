// One method per command the screens invoke; answers pass through unchanged.
import { invoke } from "./shell";
import type { Dashboard, EstablishmentConfig, PelmoTheme, SessionInfo, UserPreferences } from "./types";

export const api = {
  getEstablishmentConfig: () => invoke<EstablishmentConfig>("get_establishment_config"),
  saveEstablishmentConfig: (config: EstablishmentConfig) => invoke<null>("save_establishment_config", { config }),
  getPreferences: () => invoke<UserPreferences>("get_preferences"),
  savePreferences: (preferences: UserPreferences) => invoke<null>("save_preferences", { preferences }),
  restoreSession: () => invoke<SessionInfo | null>("restore_session"),
  currentSession: () => invoke<SessionInfo | null>("current_session"),
  login: (serverUrl: string, email: string, password: string) =>
    invoke<SessionInfo>("login", { serverUrl, email, password }),
  logout: () => invoke<null>("logout"),
  getDashboard: () => invoke<Dashboard>("get_dashboard"),
  openPelmoInBrowser: () => invoke<null>("open_pelmo_in_browser"),
  getPelmoTheme: (serverUrl: string) => invoke<PelmoTheme>("get_pelmo_theme", { serverUrl }),
};

const UNEXPECTED = "Une erreur inattendue est survenue";

/** The text a screen shows for the reason a command was rejected with. */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return UNEXPECTED;
}
