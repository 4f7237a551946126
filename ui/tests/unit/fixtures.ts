import type { Dashboard, EstablishmentConfig, SessionInfo } from "../../src/types";

export const FEATURES = { chat: false, notifications: true, videoconference: false, matrix: true };

export function configFor(url: string | null): EstablishmentConfig {
  return { server: { url }, features: { ...FEATURES } };
}

export const SESSION: SessionInfo = {
  server_url: "https://ent.example.org",
  user: { userId: "u1", username: "cmartin", firstName: "Camille", lastName: "Martin", type: "Student" },
};

export const EMPTY_DASHBOARD: Dashboard = { next_course: null, homework: [], notifications: [], chat_rooms: [] };
