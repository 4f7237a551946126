// Runs in the page before its script, standing in for the native shell: the
// same global, the same script-message handler and the same answer and event
// calls the shell evaluates. Serialised into the page: it may use nothing from
// outside its own body.
/* eslint-disable @typescript-eslint/no-explicit-any */
export function installFakeNative({ handler, platformUrl }: { handler: string; platformUrl: string }) {
  const state: any = {
    config: { server: { url: null }, features: { chat: false, notifications: true, videoconference: true, matrix: true } },
    preferences: {
      notifications: { messages: true, homework: true, schedule: true, grades: false, announcements: true, videoconference: true },
      quiet_hours: { enabled: false, start: "22:00", end: "07:00" },
      poll_interval_secs: 300,
      launch_at_startup: true,
    },
    session: null,
    dashboard: null,
  };
  const calls: Array<{ cmd: string; args: any }> = [];
  const answered: string[] = []; // the command of each answer given, in order
  let listenerId = 0;
  const session = {
    server_url: "",
    user: { userId: "u-1", username: "cmartin", firstName: "Camille", lastName: "Martin", type: "Student" },
  };
  const dashboard = {
    next_course: {
      subjectId: "Mathématiques",
      roomLabels: ["B12"],
      startDate: "2026-12-15T08:05:00",
      endDate: "2026-12-15T09:00:00",
      teacherIds: ["t1"],
    },
    homework: [
      {
        id: 1,
        subject_id: "Français",
        due_date: "2026-12-16",
        description:
          '<p>Lire &laquo;&nbsp;Candide&nbsp;&raquo;</p><img src="/pwn.png" onerror="window.__pwned = \'img\'">' +
          '<script>window.__pwned = "script"<\/script><svg onload="window.__pwned = \'svg\'"></svg>' +
          '<iframe src="/pwn-frame" onload="window.__pwned = \'frame\'"></iframe>',
        color: null,
        is_published: true,
      },
      { id: 2, subject_id: null, due_date: "2026-12-18", description: "Exercices 4 &amp; 5 p. 112", color: null, is_published: true },
    ],
    notifications: [
      { type: "BLOG", "event-type": "PUBLISH", message: "<b>Nouveau billet</b> sur le blog de la classe", date: null },
      { type: "NEWS", "event-type": "NEWS", message: "Sortie au musée vendredi", date: null },
    ],
    chat_rooms: [
      { _id: "r1", type: "group", name: "3e B", title: null, lastMessageAt: 20, unread: 3 },
      { _id: "r2", type: "direct", name: null, title: null, lastMessageAt: 30, unread: 1 },
      { _id: "r3", type: "group", name: "Club théâtre", title: null, lastMessageAt: 10, unread: 0 },
    ],
  };

  const commands: Record<string, (args: any) => unknown> = {
    get_establishment_config: () => state.config,
    save_establishment_config: ({ config }) => {
      state.config = config;
      return null;
    },
    get_preferences: () => state.preferences,
    save_preferences: ({ preferences }) => {
      state.preferences = preferences;
      return null;
    },
    restore_session: () => state.session,
    login: ({ serverUrl, email, password }) => {
      if (email !== "cmartin" || password !== "secret") throw "Identifiants invalides";
      state.session = { ...session, server_url: serverUrl };
      return state.session;
    },
    logout: () => {
      state.session = null;
      return null;
    },
    get_dashboard: () => state.dashboard,
    open_pelmo_in_browser: () => null,
    get_pelmo_theme: ({ serverUrl }) =>
      serverUrl === platformUrl
        ? { skin: "lagune", headerColor: null, siderColor: null, primaryColor: "#6a4bc4", secondaryColor: "#1b8a6b" }
        : serverUrl === `${platformUrl}-beacon`
          ? {
              skin: null,
              headerColor: null,
              siderColor: null,
              primaryColor: `url(${new URL(platformUrl).origin}/beacon.png)`,
              secondaryColor: "burlywood",
            }
          : { skin: null, headerColor: null, siderColor: null, primaryColor: null, secondaryColor: null },
    open_call_in_browser: () => null,
    dismiss_incoming_call: () => null,
    "event.listen": () => ++listenerId,
    "event.unlisten": () => null,
    "updater.check": () => ({ version: "0.2.0", date: "2026-12-01", body: "Corrections" }),
    "updater.download_and_install": () => null,
    "process.restart": () => new Promise(() => undefined),
  };

  state.dashboard = dashboard;
  // Commands named by "hold" in the page's query wait until the test releases them.
  const held = new Map<string, Array<() => void>>();
  for (const cmd of new URLSearchParams(location.search).getAll("hold")) held.set(cmd, []);
  const release = (cmd: string) => {
    const waiting = held.get(cmd) ?? [];
    held.delete(cmd);
    waiting.forEach((answer) => answer());
  };

  const scope = window as any;
  scope.__VELMORA__ = {};
  scope.__fakeNative = { calls, answered, state, release };
  scope.webkit = {
    messageHandlers: {
      [handler]: {
        postMessage(message: unknown) {
          const { id, cmd, args } = JSON.parse(JSON.stringify(message));
          calls.push({ cmd, args });
          // Answers come back later, as the shell's evaluated script would.
          const answer = async () => {
            let ok = true;
            let value: unknown;
            try {
              value = await commands[cmd](args);
            } catch (reason) {
              ok = false;
              value = reason;
            }
            scope.__VELMORA__.__answer(id, ok, JSON.parse(JSON.stringify(value ?? null)));
            answered.push(cmd);
          };
          const waiting = held.get(cmd);
          if (waiting) waiting.push(answer);
          else setTimeout(answer, 5);
          return Promise.resolve(null);
        },
      },
    },
  };
}
