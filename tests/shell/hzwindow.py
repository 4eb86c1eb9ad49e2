"""Drives the real program in a window: starts it with the automation test
switch and talks to it through WebKitWebDriver (W3C WebDriver over HTTP),
attached to the program's inspector server."""

import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

PROGRAM = os.environ.get("HZ_PROGRAM", "halvern-zip")
WAIT = float(os.environ.get("HZ_TEST_WAIT", "60"))  # generous: machines are loaded


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, timeout=WAIT, step=0.05):
    """Polls check() until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class WebDriverError(Exception):
    pass


class Program:
    """One run of the program, with its own output files."""

    def __init__(self, args=(), automation="1", env=None, workdir=None):
        self.dir = workdir or tempfile.mkdtemp(prefix="hz-window-")
        self.inspector_port = free_port()
        full_env = dict(os.environ)
        full_env.update(env or {})
        if automation:
            full_env["HZ_TEST_AUTOMATION"] = automation
            full_env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % self.inspector_port
        self.out = open(os.path.join(self.dir, "program.log"), "wb")
        self.proc = subprocess.Popen([PROGRAM, *args], env=full_env, stdout=self.out, stderr=subprocess.STDOUT)

    def wait(self, timeout=WAIT):
        return self.proc.wait(timeout=timeout)

    def log(self):
        with open(os.path.join(self.dir, "program.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class Session:
    """A WebDriver session on the program's web view."""

    def __init__(self, program):
        self.program = program
        self.port = free_port()
        self.driver_log = open(os.path.join(program.dir, "webdriver.log"), "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.port, "--target=127.0.0.1:%d" % program.inspector_port],
            stdout=self.driver_log, stderr=subprocess.STDOUT)
        wait_for("WebKitWebDriver", self._ready)
        # The inspector server comes up with the program's web context.
        self.id = wait_for("a session", self._new_session)

    def _ready(self):
        try:
            return self._http("GET", "/status").get("ready")
        except (OSError, WebDriverError):
            return False

    def _new_session(self):
        try:
            caps = {"capabilities": {"alwaysMatch": {}}}
            return self._http("POST", "/session", caps)["sessionId"]
        except WebDriverError:
            if self.program.proc.poll() is not None:
                raise AssertionError("the program ended: " + self.program.log())
            return None

    def _http(self, method, path, body=None, timeout=WAIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return json.loads(res.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode("utf-8", "replace"))

    def call(self, method, path, body=None):
        return self._http(method, "/session/%s%s" % (self.id, path), body)

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """hz.invoke through the real bridge: {"ok": value}, {"bytes": [...]}
        or {"err": value}."""
        return self.execute_async(
            "const [cmd, args, done] = arguments;"
            "hz.invoke(cmd, args).then("
            "  v => done(v instanceof Uint8Array ? {bytes: Array.from(v)} : {ok: v}),"
            "  e => done({err: e}));", cmd, args if args is not None else {})

    def close(self):
        try:
            self._http("DELETE", "/session/" + self.id)
        except (OSError, WebDriverError):
            pass
        self.driver.send_signal(signal.SIGTERM)
        try:
            self.driver.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        self.driver_log.close()
