// Test harness of the fixture page: each step reports its outcome to the native
// side through the bridge itself, with the test command "report".
const bridge = window.__VELMORA__;
const report = (tag, ok, value) => bridge.invoke("report", { tag, ok, value, type: typeof value });
const unlisteners = {};

window.fixture = {
  async call(tag, cmd, args) {
    try {
      report(tag, true, await bridge.invoke(cmd, args));
    } catch (reason) {
      report(tag, false, reason);
    }
  },
  async listen(tag, name) {
    unlisteners[tag] = await bridge.listen(name, (payload) => report(tag, true, payload));
    report(`${tag}:listening`, true, null);
  },
  async unlisten(tag) {
    await unlisteners[tag]();
    report(`${tag}:unlistened`, true, null);
  },
  probe(tag, expression) {
    report(tag, true, String(eval(expression)));
  },
};

document.getElementById("status").textContent = "ready";
report("loaded", true, location.href);
