import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, test, vi } from "vitest";
import { CUSTOM_HOSTS_KEY } from "../../src/platforms";
import { DEFAULT_PREFERENCES, SettingsScreen } from "../../src/screens/SettingsScreen";
import type { UserPreferences } from "../../src/types";
import { deferred, fake } from "./fakeShell";
import { configFor } from "./fixtures";

const STORED: UserPreferences = {
  notifications: { messages: false, homework: true, schedule: true, grades: true, announcements: false, videoconference: true },
  quiet_hours: { enabled: true, start: "21:30", end: "06:45" },
  poll_interval_secs: 45,
  launch_at_startup: false,
};

function renderSettings(url: string | null = "https://autre.example.org") {
  const props = { onConfigChange: vi.fn(), onLogout: vi.fn(), onClose: vi.fn() };
  const user = userEvent.setup();
  render(<SettingsScreen config={configFor(url)} {...props} />);
  return { ...props, user };
}

const checkbox = (caption: string) => screen.getByLabelText(caption) as HTMLInputElement;

test("saves the preferences, then the configuration with its features kept, then remembers the address", async () => {
  fake.on("get_preferences", () => STORED);
  const order: string[] = [];
  fake.on("save_preferences", () => order.push("preferences") && null);
  fake.on("save_establishment_config", () => order.push("config") && null);
  const { user, onConfigChange } = renderSettings();
  await screen.findByDisplayValue("21:30");
  expect(checkbox("Messages").checked).toBe(false);
  expect(checkbox("Notes").checked).toBe(true);

  await user.click(checkbox("Messages"));
  await user.clear(screen.getByLabelText("À"));
  await user.click(checkbox("Activé"));
  expect(screen.queryByLabelText("De")).toBeNull();
  await user.click(screen.getByText("Enregistrer"));
  await screen.findByText("Préférences enregistrées.");

  expect(order).toEqual(["preferences", "config"]);
  expect(fake.callsOf("save_preferences")).toEqual([
    {
      preferences: {
        ...STORED,
        notifications: { ...STORED.notifications, messages: true },
        quiet_hours: { enabled: false, start: "21:30", end: "" },
      },
    },
  ]);
  const expected = configFor("https://autre.example.org");
  expect(fake.callsOf("save_establishment_config")).toEqual([{ config: expected }]);
  expect(onConfigChange).toHaveBeenCalledWith(expected);
  expect(window.localStorage.getItem(CUSTOM_HOSTS_KEY)).toBe('["https://autre.example.org"]');
});

test("the note hides on a notification switch, not on quiet hours or address edits", async () => {
  fake.on("get_preferences", () => STORED);
  fake.on("save_preferences", () => null);
  fake.on("save_establishment_config", () => null);
  const { user } = renderSettings();
  await screen.findByDisplayValue("21:30");
  await user.click(screen.getByText("Enregistrer"));
  await screen.findByText("Préférences enregistrées.");
  await user.type(screen.getByLabelText("Adresse de l'Pelmo"), "x");
  await user.click(checkbox("Activé"));
  expect(screen.getByText("Préférences enregistrées.")).toBeTruthy();
  await user.click(checkbox("Devoirs"));
  expect(screen.queryByText("Préférences enregistrées.")).toBeNull();
});

test("an unreadable preferences file shows its text and the defaults are what a save writes", async () => {
  fake.on("get_preferences", () => {
    throw "Configuration invalide: preferences.json";
  });
  fake.on("save_preferences", () => null);
  fake.on("save_establishment_config", () => null);
  const { user, onConfigChange } = renderSettings(null);
  expect(await screen.findByText("Configuration invalide: preferences.json")).toBeTruthy();
  await user.click(screen.getByText("Enregistrer"));
  await screen.findByText("Préférences enregistrées.");
  expect(screen.queryByText("Configuration invalide: preferences.json")).toBeNull();
  expect(fake.callsOf("save_preferences")).toEqual([{ preferences: DEFAULT_PREFERENCES }]);
  expect(onConfigChange).toHaveBeenCalledWith(configFor(null));
  expect(window.localStorage.getItem(CUSTOM_HOSTS_KEY)).toBeNull();
});

test.each([
  ["preferences", ["save_preferences"]],
  ["configuration", ["save_preferences", "save_establishment_config"]],
])("a rejected %s save stops there with its text", async (failing, invoked) => {
  fake.on("get_preferences", () => STORED);
  fake.on("save_preferences", () => {
    if (failing === "preferences") throw "Erreur interne: écriture";
    return null;
  });
  fake.on("save_establishment_config", () => {
    throw "Erreur interne: écriture";
  });
  const { user, onConfigChange } = renderSettings();
  await screen.findByDisplayValue("21:30");
  await user.click(screen.getByText("Enregistrer"));
  expect(await screen.findByText("Erreur interne: écriture")).toBeTruthy();
  expect(fake.commands().filter((cmd) => cmd.startsWith("save_"))).toEqual(invoked);
  expect(onConfigChange).not.toHaveBeenCalled();
  expect(screen.queryByText("Préférences enregistrées.")).toBeNull();
  expect(window.localStorage.getItem(CUSTOM_HOSTS_KEY)).toBeNull();
});

test("close and sign-out buttons; nothing is written before saving", async () => {
  const preferences = deferred();
  fake.on("get_preferences", () => preferences.promise);
  const { user, onClose, onLogout } = renderSettings();
  await user.click(checkbox("Notes"));
  await user.click(screen.getByTitle("Fermer"));
  await user.click(screen.getByText("Se déconnecter"));
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(onLogout).toHaveBeenCalledTimes(1);
  expect(fake.commands()).toEqual(["get_preferences"]);
});
