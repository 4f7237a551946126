// Test harness of the fixture page: each step reports its outcome to the native
// side through the bridge itself, with the test command "report".
const bridge = window.__VELMORA__;
const report = (tag, ok, value) => bridge.invoke("report", { tag, ok, value, type: typeof value });
const unlisteners = {};
// asText: report the value as the page's own JSON text, in the page's key order.
const shown = (value, asText) => (asText ? JSON.stringify(value) : value);

window.fixture = {
  async call(tag, cmd, args, asText = false) {
    try {
      report(tag, true, shown(await bridge.invoke(cmd, args), asText));
    } catch (reason) {
      report(tag, false, shown(reason, asText));
    }
  },
  async listen(tag, name, asText = false) {
    unlisteners[tag] = await bridge.listen(name, (payload) => report(tag, true, shown(payload, asText)));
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
