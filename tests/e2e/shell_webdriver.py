#!/usr/bin/env python3
"""Drives the shell's real window through WebKitWebDriver: opens it, reads the
DOM, invokes commands through an async script, and saves a screenshot.

usage: shell_webdriver.py <app binary> <output folder>
"""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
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

    def wait_ready(self, deadline=20):
        end = time.time() + deadline
        while time.time() < end:
            try:
                return self.call("GET", "/status", timeout=2)
            except (urllib.error.URLError, ConnectionError, AssertionError):
                time.sleep(0.1)
        raise AssertionError("WebKitWebDriver did not start")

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
    port = free_port()
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    driver = Driver(port)
    try:
        driver.wait_ready()
        driver.start(binary)
        end = time.time() + 20
        while driver.text("#status") != "ready" and time.time() < end:
            time.sleep(0.1)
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
