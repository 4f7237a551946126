import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test } from "vitest";
import { App, NAVIGATE_EVENT } from "../../src/App";
import { deferred, fake } from "./fakeShell";
import { configFor, EMPTY_DASHBOARD, SESSION } from "./fixtures";

const navigate = (detail: unknown) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(NAVIGATE_EVENT, { detail }));
  });
const secondary = () => document.documentElement.style.getPropertyValue("--secondary");

function scriptNative(url: string | null, session: typeof SESSION | null) {
  fake.on("get_establishment_config", () => configFor(url));
  fake.on("restore_session", () => session);
  fake.on("get_pelmo_theme", ({ serverUrl }) => ({ skin: "s", secondaryColor: serverUrl === url ? "#111111" : "#222222" }));
  fake.on("get_dashboard", () => EMPTY_DASHBOARD);
  fake.on("get_preferences", () => {
    throw "Configuration invalide: preferences";
  });
}

describe("start", () => {
  test("loading until the configuration arrives", async () => {
    const config = deferred();
    fake.on("get_establishment_config", () => config.promise);
    fake.on("restore_session", () => null);
    render(<App />);
    expect(screen.getByText("Chargement…")).toBeTruthy();
    config.resolve(configFor("https://ent.example.org"));
    await screen.findByText("Se connecter");
    expect(screen.queryByText("Chargement…")).toBeNull();
  });

  test("a configuration that cannot be read shows why, and the setup screen's save replaces it", async () => {
    const rejection = "Configuration invalide: invalid leading UTF-8 octet at line 2, column 8";
    fake.on("get_establishment_config", () => {
      throw rejection;
    });
    fake.on("save_establishment_config", () => null);
    fake.on("get_pelmo_theme", () => ({ skin: "s" }));
    render(<App />);
    expect((await screen.findByText(rejection)).className).toBe("error");
    expect(screen.queryByText("Chargement…")).toBeNull();
    expect(fake.commands()).toEqual(["get_establishment_config"]);

    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Choisir l'établissement" }));
    await screen.findByText("Choisissez l'Pelmo de votre établissement pour commencer.");
    await user.click(document.querySelector<HTMLButtonElement>(".platform-toggle")!);
    await user.click(screen.getByRole("option", { name: /Développement — instance locale/ }));
    await user.click(screen.getByText("Continuer"));
    await screen.findByText("Se connecter");
    expect(fake.callsOf("save_establishment_config")).toEqual([
      {
        config: {
          server: { url: "http://127.0.0.1:8003" },
          features: { chat: true, notifications: true, videoconference: true, matrix: false },
        },
      },
    ]);
  });

  test("a restore that is refused outright leads to sign-in, not an endless loading screen", async () => {
    scriptNative("https://ent.example.org", null);
    fake.on("restore_session", () => {
      throw "Erreur interne: impossible de démarrer une tâche: Resource temporarily unavailable";
    });
    render(<App />);
    await screen.findByText("Se connecter");
    expect(screen.queryByText("Chargement…")).toBeNull();
  });

  test("no server address: the setup screen, without restoring a session", async () => {
    scriptNative(null, SESSION);
    document.documentElement.style.setProperty("--primary", "#123456");
    render(<App />);
    await screen.findByText("Choisissez l'Pelmo de votre établissement pour commencer.");
    expect(fake.callsOf("restore_session")).toHaveLength(0);
    expect(document.documentElement.style.getPropertyValue("--primary")).toBe("");
  });

  test("no stored session: sign-in with the configured address and its theme", async () => {
    scriptNative("https://ent.example.org", null);
    render(<App />);
    await screen.findByText("Se connecter");
    expect(document.querySelector(".server-line")!.textContent).toBe("ent.example.org modifier");
    await waitFor(() => expect(secondary()).toBe("#111111"));
    expect(fake.callsOf("get_pelmo_theme")).toEqual([{ serverUrl: "https://ent.example.org" }]);
  });
});

describe("with a restored session", () => {
  test("navigate requests open the settings and the dashboard; other details change nothing", async () => {
    scriptNative("https://ent.example.org", SESSION);
    render(<App />);
    await screen.findByText("Camille");
    await navigate("/settings");
    expect(screen.getByText("Paramètres")).toBeTruthy();
    await navigate("/ailleurs");
    expect(screen.getByText("Paramètres")).toBeTruthy();
    await navigate("/");
    expect(screen.getByText("Camille")).toBeTruthy();
  });

  test("sign-out waits for the native side; afterwards navigate requests are ignored", async () => {
    scriptNative("https://ent.example.org", SESSION);
    const user = userEvent.setup();
    const logout = deferred();
    fake.on("logout", () => logout.promise);
    render(<App />);
    await user.click(await screen.findByTitle("Déconnexion"));
    expect(screen.getByText("Camille")).toBeTruthy();
    await act(async () => logout.resolve(null));
    expect(screen.getByText("Se connecter")).toBeTruthy();
    await navigate("/settings");
    await navigate("/");
    expect(screen.getByText("Se connecter")).toBeTruthy();
  });

  test("a rejected sign-out keeps the session and the screen", async () => {
    scriptNative("https://ent.example.org", SESSION);
    fake.on("logout", () => {
      throw "Aucune session active";
    });
    const user = userEvent.setup();
    render(<App />);
    await user.click(await screen.findByTitle("Déconnexion"));
    await act(async () => undefined);
    expect(screen.getByText("Camille")).toBeTruthy();
    expect(screen.queryByText("Aucune session active")).toBeNull();
  });

  test("settings saved with an emptied address show sign-in without address and clear the theme", async () => {
    scriptNative("https://autre.example.org", SESSION);
    fake.on("get_preferences", () => ({
      notifications: { messages: true, homework: true, schedule: true, grades: false, announcements: true, videoconference: true },
      quiet_hours: { enabled: false, start: "22:00", end: "07:00" },
      poll_interval_secs: 120,
      launch_at_startup: true,
    }));
    fake.on("save_preferences", () => null);
    fake.on("save_establishment_config", () => null);
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText("Camille");
    await waitFor(() => expect(secondary()).toBe("#111111"));
    await navigate("/settings");
    await user.clear(screen.getByLabelText("Adresse de l'Pelmo"));
    await user.click(screen.getByText("Enregistrer"));
    await screen.findByText("Se connecter");
    expect(document.querySelector(".server-line")!.textContent).toBe(" modifier");
    expect(secondary()).toBe("");
    expect(fake.callsOf("get_pelmo_theme")).toHaveLength(1);
    expect(fake.callsOf("save_establishment_config")[0]).toEqual({ config: configFor(null) });
  });

  test("only the theme of the latest address is applied, whatever order the answers come in", async () => {
    scriptNative("https://a.example.org", SESSION);
    const answers = new Map<string, ReturnType<typeof deferred>>();
    fake.on("get_pelmo_theme", ({ serverUrl }) => {
      const answer = deferred();
      answers.set(serverUrl as string, answer);
      return answer.promise;
    });
    fake.on("get_preferences", () => {
      throw "x";
    });
    fake.on("save_preferences", () => null);
    fake.on("save_establishment_config", () => null);
    const user = userEvent.setup();
    render(<App />);
    await screen.findByText("Camille");
    await navigate("/settings");
    const field = screen.getByLabelText("Adresse de l'Pelmo");

    await user.click(screen.getByText("Enregistrer")); // same address: nothing fetched
    await screen.findByText("Préférences enregistrées.");
    expect([...answers.keys()]).toEqual(["https://a.example.org"]);

    await user.clear(field);
    await user.type(field, "b.example.org");
    await user.click(screen.getByText("Enregistrer"));
    await waitFor(() => expect(answers.has("https://b.example.org")).toBe(true));

    await act(async () => answers.get("https://b.example.org")!.resolve({ skin: "b", secondaryColor: "#bbbbbb" }));
    await act(async () => answers.get("https://a.example.org")!.resolve({ skin: "a", secondaryColor: "#aaaaaa" }));
    expect(secondary()).toBe("#bbbbbb");
    expect(document.documentElement.getAttribute("data-pelmo-skin")).toBe("b");
  });
});

test("first start: setup, sign-in, dashboard; a navigate request before sign-in changes nothing", async () => {
  scriptNative(null, null);
  fake.on("save_establishment_config", () => null);
  fake.on("login", () => SESSION);
  const user = userEvent.setup();
  render(<App />);
  await screen.findByText("Continuer");
  await user.click(screen.getByText("Sélectionner une instance…"));
  await user.click(screen.getByText("Développement — instance locale"));
  await user.click(screen.getByText("Continuer"));
  await screen.findByText("Se connecter");
  await navigate("/settings");
  expect(screen.getByText("Se connecter")).toBeTruthy();

  await user.click(screen.getByText("modifier"));
  expect(screen.getByText("Développement — instance locale")).toBeTruthy();
  await user.click(screen.getByText("Continuer"));
  await user.click(await screen.findByText("Se connecter"));
  await screen.findByText("Camille");
  expect(fake.callsOf("login")).toEqual([{ serverUrl: "http://127.0.0.1:8003", email: "", password: "" }]);
});

test("a press that follows a choice at once goes on with that choice, as does one that follows sign-in", async () => {
  scriptNative(null, null);
  fake.on("save_establishment_config", () => null);
  fake.on("login", () => SESSION);
  render(<App />);
  await screen.findByText("Continuer");
  // Plain clicks, each in a task of its own as a user's are, with nothing flushing the page between them.
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  const press = async (element: HTMLElement) => {
    element.click();
    await nextTask();
  };
  await press(screen.getByText("Sélectionner une instance…"));
  await press(screen.getByText("Développement — instance locale"));
  await press(screen.getByText("Continuer"));
  await waitFor(() =>
    expect(fake.callsOf("save_establishment_config")).toMatchObject([{ config: { server: { url: "http://127.0.0.1:8003" } } }]),
  );
  expect(screen.queryByRole("alert")).toBeNull();

  await press(await screen.findByText("Se connecter"));
  await screen.findByText("Camille");
  window.dispatchEvent(new CustomEvent(NAVIGATE_EVENT, { detail: "/settings" }));
  await screen.findByText("Paramètres");
});

describe("keyboard focus follows the screen", () => {
  const focused = () => document.activeElement;

  test.each([
    ["no server address: the setup screen", null, null, () => document.body],
    ["no stored session: sign-in, on its first field", "https://ent.example.org", null, () => screen.getByLabelText("Identifiant")],
    ["a restored session: the dashboard", "https://ent.example.org", SESSION, () => document.body],
  ])("the screen the start leads to takes no focus of its own: %s", async (_, url, session, expected) => {
    scriptNative(url, session);
    render(<App />);
    await waitFor(() => expect(screen.queryByText("Chargement…")).toBeNull());
    await act(async () => undefined);
    expect(focused()).toBe(expected());
  });

  test("by keyboard alone: sign-in, the settings and back, each screen's heading then its first control", async () => {
    scriptNative("https://ent.example.org", null);
    fake.on("login", () => SESSION);
    const user = userEvent.setup();
    render(<App />);
    await user.type(await screen.findByLabelText("Identifiant"), "cmartin");
    await user.tab();
    await user.keyboard("secret{Enter}");

    const steps: Array<[string, string, string, string]> = [
      ["signed in", "Camille", "Paramètres", "{Enter}"],
      ["the gear", "Paramètres", "Fermer", "{Enter}"],
      ["Fermer", "Camille", "Paramètres", ""],
    ];
    for (const [after, heading, next, press] of steps) {
      await waitFor(() => expect(focused(), after).toBe(screen.getByRole("heading", { level: 1, name: heading })));
      await user.tab();
      expect(focused(), after).toBe(screen.getByRole("button", { name: next }));
      if (press) await user.keyboard(press);
    }
  });

  test("re-renders of the same screen leave the focus where the user put it", async () => {
    scriptNative("https://ent.example.org", SESSION);
    const user = userEvent.setup();
    render(<App />);
    const gear = await screen.findByRole("button", { name: "Paramètres" });
    await user.click(gear);
    await user.click(await screen.findByRole("button", { name: "Fermer" }));
    const logout = await screen.findByRole("button", { name: "Déconnexion" });
    logout.focus();
    await fake.emit("dashboard-updated", { ...EMPTY_DASHBOARD, homework: [{ id: 1, subject_id: "MATHS", due_date: "x", description: "" }] });
    await screen.findByText("MATHS");
    expect(focused()).toBe(logout);
  });

  test("a screen that replaces another leaves the focus in a banner", async () => {
    scriptNative("https://ent.example.org", SESSION);
    render(<App />);
    await screen.findByText("Camille");
    await fake.emit("incoming-call", { room_id: "r1", label: "3e B", voice_only: true });
    const ignore = screen.getByRole("button", { name: "Ignorer" });
    ignore.focus();
    await navigate("/settings");
    expect(screen.getByRole("heading", { level: 1, name: "Paramètres" })).toBeTruthy();
    expect(focused()).toBe(ignore);
  });

  test("the start's error, then its button: the setup screen takes the focus", async () => {
    fake.on("get_establishment_config", () => {
      throw "Configuration invalide";
    });
    fake.on("get_pelmo_theme", () => ({ skin: "s" }));
    const user = userEvent.setup();
    render(<App />);
    await user.click(await screen.findByRole("button", { name: "Choisir l'établissement" }));
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { level: 1, name: "Velmora Desktop" })));
    await user.tab();
    expect(focused()).toBe(document.querySelector(".platform-toggle"));
  });
});
