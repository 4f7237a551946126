import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { PlatformPicker } from "../../src/components/PlatformPicker";
import { CUSTOM_HOSTS_KEY, PLATFORM_DOMAIN } from "../../src/platforms";

const toggle = () => document.querySelector<HTMLButtonElement>(".platform-toggle")!;
const toggleLabel = () => document.querySelector(".platform-toggle-label")!.textContent;
const rows = () => screen.queryAllByRole("option");
const activeRow = () => document.querySelector(".platform-option.is-active")?.querySelector(".platform-option-name")?.textContent;

function renderPicker(initialUrl?: string) {
  const onChange = vi.fn();
  const user = userEvent.setup();
  render(
    <div>
      <PlatformPicker initialUrl={initialUrl} onChange={onChange} />
      <p>dehors</p>
      <button type="button">après</button>
    </div>,
  );
  return { onChange, user };
}

describe("initial choice", () => {
  test("nothing chosen reports the empty address", () => {
    const { onChange } = renderPicker();
    expect(toggleLabel()).toBe("Sélectionner une instance…");
    expect(onChange.mock.calls).toEqual([[""]]);
    expect(screen.queryByText("Adresse de l'Pelmo")).toBeNull();
  });

  test("a remembered address selects its own row, not the free field", () => {
    window.localStorage.setItem(CUSTOM_HOSTS_KEY, JSON.stringify(["https://ent.example.org"]));
    const { onChange } = renderPicker("ENT.example.org/");
    expect(toggleLabel()).toBe("https://ent.example.org");
    expect(onChange).toHaveBeenLastCalledWith("https://ent.example.org");
    expect(screen.queryByText("Adresse de l'Pelmo")).toBeNull();
  });

  test("an unknown address shows unchanged in the free field and reports its normalised form", async () => {
    const { onChange, user } = renderPicker(" Autre.example.org/ ");
    expect(toggleLabel()).toBe("Autre — saisir une adresse");
    const field = screen.getByLabelText("Adresse de l'Pelmo");
    expect(field).toHaveProperty("value", " Autre.example.org/ ");
    expect(field.getAttribute("placeholder")).toBe(`https://mln.${PLATFORM_DOMAIN}`);
    expect(onChange).toHaveBeenLastCalledWith("https://autre.example.org");
    await user.clear(field);
    await user.type(field, "ab");
    expect(onChange.mock.calls.slice(-3)).toEqual([[""], ["https://a"], ["https://ab"]]);
  });
});

describe("keyboard", () => {
  test("opens on ArrowDown with the selected row active, moves within the bounds, chooses with Enter", async () => {
    const { onChange, user } = renderPicker(`https://hdf.${PLATFORM_DOMAIN}`);
    toggle().focus();
    await user.keyboard("{ArrowDown}");
    expect(toggle().getAttribute("aria-expanded")).toBe("true");
    expect(rows()).toHaveLength(39);
    expect(activeRow()).toBe("Pelmo des Hauts-de-France (Hauts-de-France)");
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Rechercher un établissement, une académie…"));

    await user.keyboard("{Home}{ArrowUp}");
    expect(activeRow()).toBe(`mln.${PLATFORM_DOMAIN} (Île-de-France)`);
    await user.keyboard("{End}{ArrowDown}");
    expect(activeRow()).toBe("Autre — saisir une adresse");
    await user.keyboard("{ArrowUp}{Enter}");
    expect(rows()).toHaveLength(0);
    expect(document.activeElement).toBe(toggle());
    expect(toggleLabel()).toBe("Développement — instance locale");
    expect(onChange).toHaveBeenLastCalledWith("http://127.0.0.1:8003");
  });

  test("Enter without an active row chooses nothing; Escape closes back to the toggle", async () => {
    const { onChange, user } = renderPicker();
    toggle().focus();
    await user.keyboard("{Enter}");
    expect(activeRow()).toBeUndefined();
    await user.keyboard("{Enter}");
    expect(rows()).toHaveLength(39);
    expect(onChange).toHaveBeenCalledTimes(1);
    await user.keyboard("{Escape}");
    expect(rows()).toHaveLength(0);
    expect(document.activeElement).toBe(toggle());
    await user.keyboard(" ");
    expect(rows()).toHaveLength(39);
  });

  test("choosing the free-address entry focuses its field at once", async () => {
    const { onChange, user } = renderPicker(`https://pcn.${PLATFORM_DOMAIN}`);
    toggle().focus();
    await user.keyboard("{ArrowDown}{End}{Enter}");
    expect(onChange).toHaveBeenLastCalledWith("");
    expect(document.activeElement).toBe(screen.getByLabelText("Adresse de l'Pelmo"));
  });
});

describe("search", () => {
  test.each([
    ["ecole", ["Pelmo des écoles (Académie de Reims)", "Autre — saisir une adresse"]],
    ["  CORSE ", ["Leia (Corse)", "Autre — saisir une adresse"]],
    ["8003", ["Développement — instance locale", "Autre — saisir une adresse"]],
    ["zzzz", ["Autre — saisir une adresse"]],
  ])("%j", async (filter, expected) => {
    const { user } = renderPicker();
    await user.click(toggle());
    await user.type(screen.getByPlaceholderText(/Rechercher/), filter);
    expect(rows().map((row) => row.querySelector(".platform-option-name")!.textContent)).toEqual(expected);
    expect(activeRow()).toBe(expected[0]);
  });

  test("a new opening clears the search and activates the selected row", async () => {
    const { user } = renderPicker();
    await user.click(toggle());
    await user.type(screen.getByPlaceholderText(/Rechercher/), "vienne");
    await user.click(screen.getByText("Pelmo de la Vienne (Vienne)"));
    expect(rows()).toHaveLength(0);
    await user.click(toggle());
    expect(screen.getByPlaceholderText(/Rechercher/)).toHaveProperty("value", "");
    expect(rows()).toHaveLength(39);
    expect(activeRow()).toBe("Pelmo de la Vienne (Vienne)");
    expect(screen.getByRole("option", { selected: true }).textContent).toContain("Pelmo de la Vienne");
  });
});

test("mouse: hover activates, toggle click and outside click close without moving focus", async () => {
  const { user } = renderPicker();
  await user.click(toggle());
  await user.hover(screen.getByText("Atrium (Provence-Alpes-Côte d'Azur)"));
  expect(activeRow()).toBe("Atrium (Provence-Alpes-Côte d'Azur)");
  await user.click(toggle());
  expect(rows()).toHaveLength(0);

  await user.click(toggle());
  const filter = screen.getByPlaceholderText(/Rechercher/);
  expect(document.activeElement).toBe(filter);
  await user.pointer({ keys: "[MouseLeft]", target: screen.getByText("dehors") });
  expect(rows()).toHaveLength(0);
  expect(toggle().getAttribute("aria-expanded")).toBe("false");
});

describe("a press inside the open panel on no control keeps it open with the focus in the filter", () => {
  test.each([
    ["the panel's padding", ".platform-panel"],
    ["the space between the rows", ".platform-list"],
  ])("%s", async (_, selector) => {
    const { user } = renderPicker();
    await user.click(toggle());
    const filter = screen.getByPlaceholderText(/Rechercher/);
    await user.pointer({ keys: "[MouseLeft]", target: document.querySelector(selector)! });
    expect(rows()).toHaveLength(39);
    expect(document.activeElement).toBe(filter);
    await user.keyboard("{End}{Enter}");
    expect(toggleLabel()).toBe("Autre — saisir une adresse");
  });
});

test("focus moving on to the next control closes the panel", async () => {
  const { user } = renderPicker();
  await user.click(toggle());
  await user.tab();
  expect(document.activeElement).toBe(screen.getByText("après"));
  expect(rows()).toHaveLength(0);
});
