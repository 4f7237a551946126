import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, test, vi } from "vitest";
import { BRAND_LOGO, BrandLogo } from "../../src/components/BrandLogo";
import { CUSTOM_HOSTS_KEY } from "../../src/platforms";
import { LoginScreen } from "../../src/screens/LoginScreen";
import { SetupScreen } from "../../src/screens/SetupScreen";
import { deferred, fake, PAGE_TIMERS } from "./fakeShell";

const secondary = () => document.documentElement.style.getPropertyValue("--secondary");
const themeRequests = () => fake.callsOf("get_pelmo_theme").map((args) => args.serverUrl);

describe("setup screen", () => {
  function renderSetup(initialUrl?: string) {
    vi.useFakeTimers({ toFake: [...PAGE_TIMERS.toFake] });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const onDone = vi.fn();
    fake.on("get_pelmo_theme", ({ serverUrl }) => ({ skin: "s", secondaryColor: serverUrl === "https://ab.fr" ? "#0000aa" : "#999999" }));
    render(<SetupScreen initialUrl={initialUrl} onDone={onDone} />);
    return { user, onDone, field: () => screen.getByLabelText("Adresse de l'Pelmo") };
  }

  test("waits 300 ms, and typing within that time sends one request, for the last address", async () => {
    const { field } = renderSetup("x.fr");
    const user = userEvent.setup({ delay: 100, advanceTimers: vi.advanceTimersByTime });
    await act(async () => vi.advanceTimersByTime(299));
    expect(themeRequests()).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(themeRequests()).toEqual(["https://x.fr"]);

    await user.clear(field());
    await user.type(field(), "ab.fr");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(themeRequests()).toEqual(["https://x.fr", "https://ab.fr"]);
    expect(secondary()).toBe("#0000aa");
    expect(document.querySelector<HTMLImageElement>(".brand-logo")!.getAttribute("src")).toBe(
      "https://ab.fr/assets/themes/s/img/illustrations/logo-dashboard.png",
    );
  });

  test("emptying the address clears the theme at once; a late answer is dropped", async () => {
    const { user, field } = renderSetup("x.fr");
    const answer = deferred();
    fake.on("get_pelmo_theme", () => answer.promise);
    await act(async () => vi.advanceTimersByTime(300));
    expect(themeRequests()).toEqual(["https://x.fr"]);
    document.documentElement.style.setProperty("--secondary", "#123456");
    await user.clear(field());
    expect(secondary()).toBe("");
    await act(async () => answer.resolve({ skin: "late", secondaryColor: "#ff0000" }));
    expect(secondary()).toBe("");
    expect(document.documentElement.hasAttribute("data-pelmo-skin")).toBe(false);
  });

  test("continuing without a usable address explains and saves nothing", async () => {
    const { user } = renderSetup("https://");
    await user.click(screen.getByText("Continuer"));
    expect(screen.getByText("Choisissez votre établissement, ou saisissez l'adresse de votre Pelmo.")).toBeTruthy();
    expect(fake.callsOf("save_establishment_config")).toEqual([]);
  });

  test("a saved choice turns every feature to its fixed value and is remembered", async () => {
    const { user, onDone } = renderSetup("Autre.fr/");
    const saved = deferred();
    fake.on("save_establishment_config", () => saved.promise);
    await user.click(screen.getByText("Continuer"));
    expect(screen.getByText("Vérification…")).toHaveProperty("disabled", true);
    const config = {
      server: { url: "https://autre.fr" },
      features: { chat: true, notifications: true, videoconference: true, matrix: false },
    };
    expect(fake.callsOf("save_establishment_config")).toEqual([{ config }]);
    await act(async () => saved.resolve(null));
    expect(onDone).toHaveBeenCalledWith(config);
    expect(window.localStorage.getItem(CUSTOM_HOSTS_KEY)).toBe('["https://autre.fr"]');
  });

  test("a rejected save shows its text and remembers nothing", async () => {
    const { user, onDone } = renderSetup("autre.fr");
    fake.on("save_establishment_config", () => {
      throw "Erreur interne: disque plein";
    });
    await user.click(screen.getByText("Continuer"));
    expect(await screen.findByText("Erreur interne: disque plein")).toBeTruthy();
    expect(screen.getByText("Continuer")).toHaveProperty("disabled", false);
    expect(onDone).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(CUSTOM_HOSTS_KEY)).toBeNull();
  });
});

describe("sign-in screen", () => {
  test.each([
    ["https://ent.example.org:8443/pelmo", "ent.example.org:8443/pelmo"],
    ["http://127.0.0.1:8003", "127.0.0.1:8003"],
    ["HTTPS://ent.example.org", "HTTPS://ent.example.org"],
    ["", ""],
  ])("shows %j as %j", (serverUrl, shown) => {
    render(<LoginScreen serverUrl={serverUrl} onEditServerUrl={vi.fn()} onLoggedIn={vi.fn()} />);
    expect(document.querySelector(".server-line")!.textContent).toBe(`${shown} modifier`);
  });

  test("sends the fields as typed, even empty, and shows the native error", async () => {
    const user = userEvent.setup();
    const onLoggedIn = vi.fn();
    const onEdit = vi.fn();
    fake.on("login", ({ email }) => {
      if (email === "") throw "Identifiants invalides";
      return { server_url: "https://e.fr", user: { userId: "1" } };
    });
    render(<LoginScreen serverUrl="https://e.fr" skin="s" onEditServerUrl={onEdit} onLoggedIn={onLoggedIn} />);
    expect(document.activeElement).toBe(screen.getByLabelText("Identifiant"));
    await user.keyboard("{Enter}");
    expect(await screen.findByText("Identifiants invalides")).toBeTruthy();
    await user.type(screen.getByLabelText("Identifiant"), " c.martin ");
    await user.type(screen.getByLabelText("Mot de passe"), "p@ss word{Enter}");
    expect(fake.callsOf("login")).toEqual([
      { serverUrl: "https://e.fr", email: "", password: "" },
      { serverUrl: "https://e.fr", email: " c.martin ", password: "p@ss word" },
    ]);
    expect(onLoggedIn).toHaveBeenCalledWith({ server_url: "https://e.fr", user: { userId: "1" } });
    await user.click(screen.getByText("modifier"));
    expect(onEdit).toHaveBeenCalled();
  });

  test("the typed password stays out of every attribute of the form", async () => {
    const user = userEvent.setup();
    fake.on("login", () => {
      throw "Identifiants invalides";
    });
    render(<LoginScreen serverUrl="https://e.fr" onEditServerUrl={vi.fn()} onLoggedIn={vi.fn()} />);
    await user.type(screen.getByLabelText("Mot de passe"), "s3cr3t-pw{Enter}");
    expect(await screen.findByText("Identifiants invalides")).toBeTruthy();
    expect(fake.callsOf("login")).toEqual([{ serverUrl: "https://e.fr", email: "", password: "s3cr3t-pw" }]);
    const form = document.querySelector("form")!;
    const attributes = [form, ...form.querySelectorAll("*")].flatMap((element) =>
      [...element.attributes].map((attribute) => `${element.tagName} ${attribute.name}=${attribute.value}`),
    );
    expect(attributes.filter((text) => text.includes("s3cr3t"))).toEqual([]);
    expect(screen.getByLabelText<HTMLInputElement>("Mot de passe").value).toBe("s3cr3t-pw");
  });
});

describe("brand logo", () => {
  test("each candidate gets an image element of its own, with an empty alternative text", async () => {
    render(<BrandLogo className="brand-logo" serverUrl="https://e.fr/" skin="s" />);
    const base = "https://e.fr/assets/themes/s/img/illustrations";
    const seen: HTMLImageElement[] = [];
    for (const src of [`${base}/logo-dashboard.png`, `${base}/logo.png`, `${base}/logo.svg`, BRAND_LOGO]) {
      const image = document.querySelector<HTMLImageElement>(".brand-logo")!;
      expect(image.getAttribute("src")).toBe(src);
      expect(image.getAttribute("alt")).toBe("");
      expect(seen).not.toContain(image);
      seen.push(image);
      fireEvent.error(image);
    }
    // A failing brand logo stays in place.
    expect(document.querySelector(".brand-logo")).toBe(seen.at(-1));
    expect(document.querySelectorAll("img")).toHaveLength(1);
  });
});
