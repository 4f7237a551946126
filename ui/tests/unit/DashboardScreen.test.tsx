import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { DashboardScreen } from "../../src/screens/DashboardScreen";
import type { ChatRoom, Dashboard, SessionInfo } from "../../src/types";
import { fake } from "./fakeShell";
import { EMPTY_DASHBOARD, SESSION } from "./fixtures";

const room = (id: string, unread: number, lastMessageAt: number, name?: string | null, title?: string | null): ChatRoom => ({
  _id: id,
  type: "group",
  name,
  title,
  unread,
  lastMessageAt,
});

const card = (title: string) => screen.getByText(title).closest("section")!;
const itemTexts = (title: string) =>
  within(card(title))
    .queryAllByRole("listitem")
    .map((item) => item.textContent);

function renderDashboard(session: SessionInfo = SESSION) {
  const props = { onOpenSettings: vi.fn(), onLogout: vi.fn() };
  render(<DashboardScreen session={session} {...props} />);
  return props;
}

const FULL: Dashboard = {
  next_course: {
    subjectId: null,
    roomLabels: ["B12", "CDI"],
    startDate: "2026-12-15T08:05:00",
    endDate: "2026-12-15T09:00:00",
    teacherIds: [],
  },
  homework: Array.from({ length: 6 }, (_, i) => ({
    id: i,
    subject_id: i === 0 ? null : `Matière ${i}`,
    due_date: i === 0 ? "bientôt" : `2026-12-1${i}`,
    description: i === 0 ? "<p>Lire &laquo;&nbsp;Candide&nbsp;&raquo; <b>ch. 3</b></p>" : `d${i}`,
    color: null,
    is_published: true,
  })),
  notifications: [{ message: "<b>Nouveau</b> document &amp; quiz" }, { message: null }],
  chat_rooms: [
    room("a", 1, 10, "Anglais"),
    room("b", 0, 99, "Lu"),
    room("c", 2, 70, null, "Titre C"),
    room("d", 3, 50),
    room("e", 4, 70, "E"),
    room("f", 5, 20, "F"),
    room("g", 6, 30, "G"),
    room("h", 7, 5, "H"),
  ],
};

test("the four cards with their orders, limits and fallbacks", async () => {
  fake.on("get_dashboard", () => FULL);
  renderDashboard();
  await screen.findByText("08:05 – 09:00");
  const course = card("Prochain cours");
  expect(within(course).getByText("Cours").className).toBe("next-course-subject");
  expect(within(course).getByText("Salle B12, CDI")).toBeTruthy();

  expect(itemTexts("Messages")).toEqual(["Titre C2", "E4", "Conversation3", "G6", "F5"]);
  const homework = itemTexts("Devoirs à venir");
  expect(homework).toHaveLength(5);
  expect(homework[0]).toBe("Devoirbientôt" + "Lire «\u00a0Candide\u00a0» ch. 3");
  expect(homework[1]).toMatch(/^Matière 1.*11 déc.*d1$/);
  expect(itemTexts("Notifications récentes")).toEqual(["Nouveau document & quiz", ""]);
});

test("empty texts until a dashboard arrives, and greeting fallbacks", async () => {
  fake.on("get_dashboard", () => EMPTY_DASHBOARD);
  renderDashboard({ server_url: "x", user: { userId: "1", firstName: null, username: null } });
  expect(screen.getByText("Bienvenue")).toBeTruthy();
  for (const text of [
    "Aucun cours prévu dans les prochaines 48h.",
    "Aucun message non lu.",
    "Rien à faire pour les prochains jours.",
    "Aucune notification récente.",
  ]) {
    expect(screen.getByText(text)).toBeTruthy();
  }
});

test.each([
  [{ firstName: "", username: "cmartin" }, ""],
  [{ username: "cmartin" }, "cmartin"],
  [{ firstName: "Camille", username: "cmartin" }, "Camille"],
])("greets %j as %j", (user, name) => {
  renderDashboard({ server_url: "x", user: { userId: "1", ...user } });
  expect(document.querySelector(".title")!.textContent).toBe(name);
});

test("a failed first load keeps its error while events fill the cards; leaving ends the subscription", async () => {
  fake.on("get_dashboard", () => {
    throw "Aucune session active";
  });
  const { unmount } = render(<DashboardScreen session={SESSION} onOpenSettings={vi.fn()} onLogout={vi.fn()} />);
  await screen.findByText("Aucune session active");
  await fake.emit("dashboard-updated", { ...EMPTY_DASHBOARD, chat_rooms: [room("z", 9, 1, "Zoé")] });
  expect(itemTexts("Messages")).toEqual(["Zoé9"]);
  expect(screen.getByText("Aucune session active")).toBeTruthy();
  unmount();
  expect(fake.listenerCount("dashboard-updated")).toBe(0);
});

test("buttons: settings, sign-out and opening the platform", async () => {
  fake.on("get_dashboard", () => EMPTY_DASHBOARD);
  fake.on("open_pelmo_in_browser", () => {
    throw "ignored";
  });
  const user = userEvent.setup();
  const { onOpenSettings, onLogout } = renderDashboard();
  await user.click(screen.getByTitle("Paramètres"));
  await user.click(screen.getByTitle("Déconnexion"));
  await user.click(screen.getByText("Ouvrir Velmora"));
  expect(onOpenSettings).toHaveBeenCalledTimes(1);
  expect(onLogout).toHaveBeenCalledTimes(1);
  expect(fake.callsOf("open_pelmo_in_browser")).toEqual([{}]);
  expect(document.querySelector(".error")).toBeNull();
});
