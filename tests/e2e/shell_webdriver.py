#!/usr/bin/env python3
"""Drives the shell's real window through WebKitWebDriver: opens it, reads the
DOM, invokes commands through an async script, and saves a screenshot.

usage: shell_webdriver.py <app binary> <output folder>
"""
import base64
import json
import os
import subprocess
import sys
import time
import urllib.error
import urllib.request


# Every wait gives up after one bound, stretched as the native tests' is.
BOUND = 60 * max(1.0, float(os.environ.get("VELMORA_TEST_TIME_SCALE") or 1))


def wait_until(condition, what):
    end = time.time() + BOUND
    while True:
        value = condition()
        if value:
            return value
        if time.time() > end:
            raise AssertionError(f"gave up waiting for {what} after {BOUND:.0f} s")
        time.sleep(0.05)


def listening_port(pid):
    """The IPv4 port a process listens on, once it has bound one."""
    proc = f"/proc/{pid}"
    inodes = set()
    for fd in os.listdir(f"{proc}/fd"):
        try:
            target = os.readlink(f"{proc}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open(f"{proc}/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:
                return int(fields[1].split(":")[1], 16)
    return None


class Driver:
    def __init__(self, process):
        self.process = process
        self.base = None
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def wait_ready(self):
        # The driver picks a free port itself; it is read from its listening socket.
        def ready():
            port = listening_port(self.process.pid)
            if port is None:
                return False
            self.base = f"http://127.0.0.1:{port}"
            try:
                self.call("GET", "/status", timeout=2)
                return True
            except (urllib.error.URLError, ConnectionError, AssertionError):
                return False
        wait_until(ready, "WebKitWebDriver to start")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]

    def s(self, path):
        return f"/session/{self.session}{path}"

    def find(self, css):
        element = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
        return next(iter(element.values()))

    def text(self, css):
        return self.call("GET", self.s(f"/element/{self.find(css)}/text"))

    def run_async(self, script, *args):
        return self.call("POST", self.s("/execute/async"), {"script": script, "args": list(args)})


INVOKE = """
const [cmd, args, done] = arguments;
window.__VELMORA__.invoke(cmd, args).then(
    (value) => done({ok: true, value}), (reason) => done({ok: false, value: reason}));
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok -", message)


def main():
    binary, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    driver_process = subprocess.Popen(["WebKitWebDriver", "--port=0"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    driver = Driver(driver_process)
    try:
        driver.wait_ready()
        driver.start(binary)
        wait_until(lambda: driver.text("#status") == "ready", "the fixture page to be ready")
        check(driver.text("#status") == "ready", "the fixture page is loaded in the window")
        check(driver.call("GET", driver.s("/title")) == "Velmora fixture", "the document title is read")
        check(driver.call("GET", driver.s("/url")) == "velmora://localhost/index.html",
              "the page is served from the app's origin")

        answer = driver.run_async(INVOKE, "echo", {"value": {"text": "é 🎓", "n": [1, 2]}})
        check(answer == {"ok": True, "value": {"text": "é 🎓", "n": [1, 2]}}, "invoke answers with JSON")
        answer = driver.run_async(INVOKE, "fail", {"text": "Identifiants invalides"})
        check(answer == {"ok": False, "value": "Identifiants invalides"}, "a rejected command gives its text")
        answer = driver.run_async(INVOKE, "window.set_size", {"width": 10, "height": 10})
        check(answer["ok"] is False and "not allowed" in answer["value"], "a resize is refused")

        png = base64.b64decode(driver.call("GET", driver.s("/screenshot")))
        check(png.startswith(b"\x89PNG"), "a screenshot is taken")
        path = os.path.join(out, "shell-window.png")
        with open(path, "wb") as f:
            f.write(png)
        print("screenshot:", path)
    finally:
        if driver.session:
            try:
                driver.call("DELETE", driver.s(""), timeout=20)
            except Exception as e:  # the window may already be gone
                print("closing the session:", e)
        driver_process.terminate()
        driver_process.wait(timeout=10)


if __name__ == "__main__":
    main()
