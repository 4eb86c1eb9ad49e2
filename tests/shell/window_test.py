"""The real program in a window (under xvfb-run and dbus-run-session),
driven through WebKitWebDriver: the embedded page, the command bridge, the
page's policy, navigation, the second start, closing, and the dialogs.

Run: xvfb-run -a dbus-run-session -- python3 window_test.py [Class]
with HZ_PROGRAM set to the built program."""

import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hzwindow import PROGRAM, WAIT, Program, Session, wait_for  # noqa: E402

ARTIFACTS = os.environ.get("HZ_ARTIFACTS", os.path.join(os.getcwd(), "artifacts"))

# What every answer of the page's scheme carries.
POLICY = ("default-src 'self' ipc: hz://app; img-src 'self' blob: data:; media-src 'self' blob:; "
          "object-src 'self' blob:; frame-src 'self' blob:; style-src 'self' 'unsafe-inline'; script-src 'self'")

FETCH = """
const [path, init, done] = arguments;
fetch(path, init).then(async r => done({
  status: r.status,
  type: r.headers.get('Content-Type'),
  nosniff: r.headers.get('X-Content-Type-Options'),
  policy: r.headers.get('Content-Security-Policy'),
  body: await r.text(),
}), e => done({error: String(e)}));
"""


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


class WindowCase(unittest.TestCase):
    """A program started with the automation switch and a session on it."""

    args = ()
    automation = "1"
    env = {}

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="hz-window-")
        self.addCleanup(self.tmp.cleanup)
        self.program = Program(self.args, automation=self.automation, env=self.extra_env(), workdir=self.tmp.name)
        self.addCleanup(self.program.stop)
        self.session = Session(self.program)
        self.addCleanup(self.session.close)
        # The page has loaded and run its start-up.
        wait_for("the page", lambda: self.session.execute("return document.readyState") == "complete")

    def extra_env(self):
        return dict(self.env)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def picture(self, name):
        """Keeps what the X server shows in the program's window (its title
        ends with the product's name) as an artifact."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Halvern Zip$"], check=True,
                               capture_output=True, text=True, timeout=WAIT).stdout.split()
        subprocess.run(["import", "-window", found[0], os.path.join(ARTIFACTS, name)], check=True, timeout=WAIT)


class Bridge(WindowCase):
    env = {}

    def extra_env(self):
        return {"HZ_TEST_OPENER_LOG": os.path.join(self.tmp.name, "opener.log")}

    def test_starts_on_the_embedded_page(self):
        self.assertEqual(self.session.call("GET", "/url"), "hz://app/index.html")
        self.assertEqual(self.session.call("GET", "/title"), "Halvern Zip")
        # The web process paints some time after the load: shoot until the
        # window shows more than its background.
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "window.png")

        def painted():
            subprocess.run(["import", "-window", "root", shot], check=True, timeout=WAIT)
            colours = subprocess.run(["identify", "-format", "%k", shot], check=True, capture_output=True,
                                     text=True, timeout=WAIT).stdout
            return int(colours) > 16

        wait_for("the painted page", painted, step=0.5)

    def test_files_carry_type_policy_and_nosniff(self):
        for path, type_ in [("/", "text/html"), ("/index.html", "text/html"), ("/app.js", "text/javascript"),
                            ("/style.css", "text/css"), ("/logo.svg", "image/svg+xml")]:
            r = self.session.execute_async(FETCH, path, {})
            self.assertEqual(r["status"], 200, path)
            self.assertTrue(r["type"].startswith(type_), (path, r["type"]))
            self.assertEqual(r["nosniff"], "nosniff", path)
            self.assertEqual(r["policy"], POLICY, path)
        self.assertIn("<script src=\"app.js\">", self.session.execute_async(FETCH, "/index.html", {})["body"])
        missing = self.session.execute_async(FETCH, "/nothing.js", {})
        self.assertEqual(missing["status"], 404)

    def test_commands_answer_through_the_bridge(self):
        info = self.session.invoke("platform_info")["ok"]
        self.assertEqual(info["os"], "linux")
        self.assertEqual(info["version"], "0.1.0")
        # The page took the start-up request; later calls get the empty one.
        first = self.session.invoke("take_launch")["ok"]
        self.assertEqual(sorted(first), ["action", "paths"])
        self.assertEqual(self.session.invoke("take_launch")["ok"], {"action": "", "paths": []})
        # The update commands are served in the window too.
        self.assertIn("ok", self.session.invoke("update_progress"))

    def test_failures_keep_their_value_and_status(self):
        s = self.session
        self.assertEqual(s.invoke("no_such_command"), {"err": "unknown command: no_such_command"})
        self.assertEqual(s.invoke("shell.fs.read"), {"err": "command not allowed: shell.fs.read"})
        err = s.invoke("list_archive", {"path": self.path("missing.zip")})["err"]
        self.assertEqual(sorted(err), ["code", "message"])
        self.assertEqual(err["code"], "io")
        self.assertIn("path", s.invoke("list_archive", {})["err"])  # a plain-text refusal
        cases = [
            ("/ipc/platform_info", {"method": "POST", "body": "{not json"}, 400, "the request body is not JSON"),
            ("/ipc/platform_info", {"method": "GET"}, 405, "commands are sent with POST"),
            ("/ipc/no_such_command", {"method": "POST", "body": "{}"}, 404, "unknown command: no_such_command"),
            ("/ipc/shell.window.close", {"method": "POST", "body": "{}"}, 403, "command not allowed: shell.window.close"),
            ("/ipc/list_archive", {"method": "POST", "body": json.dumps({"path": self.path("missing.zip")})}, 500,
             None),
            ("/ipc/list_archive", {"method": "POST", "body": "{}"}, 400, None),
        ]
        for path, init, status, text in cases:
            r = s.execute_async(FETCH, path, init)
            self.assertEqual(r["status"], status, path)
            self.assertTrue(r["type"].startswith("application/json"), path)
            if text is not None:
                self.assertEqual(json.loads(r["body"]), text)
        # The bridge still answers after all that.
        self.assertEqual(s.invoke("platform_info")["ok"]["os"], "linux")

    def test_preview_answers_raw_bytes(self):
        content = bytes(range(256)) * 3
        with open(self.path("data.bin"), "wb") as f:
            f.write(content)
        subprocess.run(["zip", "-q", "-j", self.path("a.zip"), self.path("data.bin")], check=True)
        answer = self.session.invoke("preview_entry", {"path": self.path("a.zip"), "entry": "data.bin"})
        self.assertEqual(bytes(answer["bytes"]), content)

    def test_inline_script_is_blocked_by_the_policy(self):
        directive = self.session.execute_async("""
            const done = arguments[0];
            document.addEventListener('securitypolicyviolation', e => done(e.effectiveDirective), {once: true});
            const s = document.createElement('script');
            s.textContent = 'window.inlineRan = true;';
            document.body.appendChild(s);
        """)
        self.assertIn(directive, ("script-src", "script-src-elem"))
        self.assertIsNone(self.session.execute("return window.inlineRan === undefined ? null : true"))

    def test_navigation_stays_on_the_page(self):
        log = self.path("opener.log")
        self.session.execute("window.marker = 42;")
        # Refused: another scheme. Then an outside link, which goes to the
        # opener; decisions come in order, so once the link is logged the
        # file: navigation was decided.
        self.session.execute("location.href = 'file:///etc/hostname';")
        self.session.execute("location.href = 'data:text/html,<p>away</p>';")
        self.session.execute("location.href = 'https://example.com/after';")
        wait_for("the outside link", lambda: "https://example.com/after" in read_text(log))
        self.assertEqual(read_text(log), "open https://example.com/after\n")
        self.assertEqual(self.session.execute("return window.marker"), 42)
        self.assertEqual(self.session.call("GET", "/url"), "hz://app/index.html")

    def test_opener_commands(self):
        s = self.session
        self.assertEqual(s.invoke("shell.opener.open_url", {"url": "https://example.com/x"}), {"ok": None})
        self.assertIn("err", s.invoke("shell.opener.open_url", {"url": "file:///etc/passwd"}))
        self.assertEqual(s.invoke("shell.opener.open_path", {"path": "/tmp/a b.txt"}), {"ok": None})
        self.assertEqual(s.invoke("shell.opener.reveal", {"path": "/tmp/c.zip"}), {"ok": None})
        self.assertEqual(s.invoke("shell.window.set_title", {"title": "c.zip - Halvern Zip"}), {"ok": None})
        with open(self.path("opener.log")) as f:
            self.assertEqual(f.read().splitlines(),
                             ["open https://example.com/x", "open file:///tmp/a%20b.txt", "reveal file:///tmp/c.zip"])


class Dialogs(WindowCase):
    def extra_env(self):
        with open(self.path("answers"), "w") as f:
            f.write('"/tmp/one.zip"\n["/tmp/a", "/tmp/b"]\nnull\n"/tmp/out.7z"\nnull\n')
        return {"HZ_TEST_DIALOG_ANSWERS": self.path("answers"), "HOME": self.tmp.name}

    def call(self, script):
        return self.session.execute_async(
            "const done = arguments[0]; (" + script + ").then(v => done({ok: v === undefined ? 'undefined' : v}),"
            " e => done({err: e}));")

    def test_scripted_answers(self):
        filters = "[{name: 'Archives', extensions: ['zip', '7z']}, {name: 'All files', extensions: ['*']}]"
        self.assertEqual(self.call("hz.dialog.open({filters: %s, title: 'Open archive'})" % filters),
                         {"ok": "/tmp/one.zip"})
        self.assertEqual(self.call("hz.dialog.open({multiple: true})"), {"ok": ["/tmp/a", "/tmp/b"]})
        self.assertEqual(self.call("hz.dialog.open({directory: true})"), {"ok": None})
        self.assertEqual(self.call("hz.dialog.save({defaultPath: '/tmp/x.7z'})"), {"ok": "/tmp/out.7z"})
        self.assertEqual(self.call("hz.dialog.message('Done', {title: 'Test', kind: 'info'})"), {"ok": "undefined"})
        with open(self.path("answers.log")) as f:
            asked = [json.loads(line) for line in f]
        self.assertEqual([a["kind"] for a in asked], ["open", "open", "open", "save", "message"])
        self.assertEqual(asked[0]["filters"], ["Archives", "All files"])
        self.assertEqual(asked[0]["title"], "Open archive")
        self.assertTrue(asked[1]["multiple"])
        self.assertTrue(asked[2]["directory"])
        # The first dialog opens in the home folder, later ones where the
        # last answer was; the asked path's folder goes first.
        self.assertEqual([a["folder"] for a in asked[:4]], [self.tmp.name, "/tmp", "/tmp", "/tmp"])
        self.assertEqual([a["accept"] for a in asked[:4]], ["Open", "Open", "Select", "Save"])


class RealFileChooser(WindowCase):
    def extra_env(self):
        return {"HOME": self.tmp.name}

    def choose(self, title, typed):
        """Opens the real open dialog and types a path into it; gives the
        page's answer."""
        self.session.execute("window.picked = undefined;"
                             "hz.dialog.open({title: arguments[0]}).then(v => { window.picked = v; });", title)
        xdotool = ["xdotool", "search", "--sync", "--onlyvisible", "--name", title]
        window = subprocess.run(xdotool, check=True, capture_output=True, text=True, timeout=WAIT).stdout.split()[0]
        attempts = [0]

        def typed_and_chosen():
            picked = self.session.execute("return window.picked === undefined ? null : window.picked")
            if picked is not None:
                return picked
            # Each attempt: focus the chooser, open its location field
            # (Ctrl+L), replace what it holds with the path, and press
            # Return. Keys go to the focused window (GTK ignores keys sent
            # to a window) and arrive in order; an attempt whose keys came
            # too early is simply made again.
            if attempts[0] % 20 == 0:
                subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=WAIT)
                subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=WAIT)
                subprocess.run(["xdotool", "key", "ctrl+l", "ctrl+a"], timeout=WAIT)
                subprocess.run(["xdotool", "type", "--delay", "30", typed], timeout=WAIT)
                subprocess.run(["xdotool", "key", "Return"], timeout=WAIT)
            attempts[0] += 1
            return None

        picked = wait_for("the chosen path", typed_and_chosen, step=0.1)
        # The dialog is gone before the next one opens.
        wait_for("the dialog to close", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", title], capture_output=True).returncode != 0)
        return picked

    def test_path_typed_into_the_file_chooser(self):
        target = self.path("picked.zip")
        open(target, "wb").close()
        os.makedirs(self.path("deeper"))
        inner = self.path("deeper/inner.zip")
        open(inner, "wb").close()
        # A whole path, then a bare name: the chooser opens in the home
        # folder (not its "Recent" list) and Return takes what was typed.
        self.assertEqual(self.choose("Pick an archive", inner), inner)
        # The next dialog opens where the last one was answered.
        self.assertEqual(self.choose("Pick another", "inner.zip"), inner)
        self.assertNotIn("Gtk-CRITICAL", self.program.log())

    def test_a_bare_name_is_taken_from_the_home_folder(self):
        target = self.path("picked.zip")
        open(target, "wb").close()
        self.assertEqual(self.choose("Pick an archive", "picked.zip"), target)
        self.assertNotIn("Gtk-CRITICAL", self.program.log())


class Drops(WindowCase):
    """Files dragged from another window with the pointer (xdotool)."""

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=WAIT)

    def drags(self):
        return self.session.execute("return window.drags")

    def test_dragged_files_reach_the_page_with_their_paths(self):
        files = [self.path("a.zip"), self.path("b c.txt")]
        for f in files:
            open(f, "wb").close()
        self.session.execute_async("const done = arguments[0]; window.drags = [];"
                                   "hz.onDragDrop(e => window.drags.push(e)).then(() => done(true));")
        # The program's window is at the top left; the source below it.
        source = subprocess.Popen([os.environ["HZ_DRAG_SOURCE"], "1100", "800", *files], stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(source.stdout.close)
        self.addCleanup(source.kill)
        # The press must wait for the source's window to be mapped, or it
        # lands on the root window and no drag begins.
        self.assertTrue(select.select([source.stdout], [], [], WAIT)[0], "the drag source never showed")
        self.assertEqual(source.stdout.readline().strip(), "ready")
        wid = subprocess.run(["xdotool", "search", "--sync", "--name", "hz drag source"], check=True,
                             capture_output=True, text=True, timeout=WAIT).stdout.split()[0]
        self.xdotool("mousemove", "--window", wid, "40", "40", "mousedown", "1")
        # Move in small steps until the page sees the drag over it and the
        # source has been told that the drag is taken.
        step = [0]
        accepted = [False]

        def over():
            step[0] += 1
            self.xdotool("mousemove", str(400 + step[0] % 50), "300")
            if not accepted[0] and select.select([source.stdout], [], [], 0)[0]:
                accepted[0] = source.stdout.readline().strip() == "accepted"
            return accepted[0] and any(d["type"] == "over" and d["paths"] for d in self.drags())

        wait_for("the drag over the page", over, step=0.1)
        self.xdotool("mouseup", "1")
        wait_for("the drop", lambda: any(d["type"] == "drop" for d in self.drags()))
        drags = self.drags()
        self.assertEqual(drags[0]["type"], "enter")
        drop = [d for d in drags if d["type"] == "drop"][0]
        self.assertEqual(drop["paths"], files)
        self.assertGreater(drop["position"]["x"], 0)
        # GTK's leave just before the drop is not passed on.
        self.assertNotIn("leave", [d["type"] for d in drags])
        # The web view's own handling of the drop stays on the page.
        self.assertEqual(self.session.call("GET", "/url"), "hz://app/index.html")


class SingleInstance(WindowCase):
    """A first window that takes second starts."""

    automation = "single-instance"

    def second_start(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("HZ_TEST_", "WEBKIT_INSPECTOR"))}
        return subprocess.run([PROGRAM, *args], env=env, capture_output=True, timeout=WAIT)

    def listen(self):
        self.session.execute_async(
            "const done = arguments[0]; window.launches = [];"
            "hz.listen('launch', p => window.launches.push(p)).then(() => done(true));")

    def launches(self):
        return self.session.execute("return window.launches")


class SecondStart(SingleInstance):

    def test_second_start_hands_over_its_request(self):
        self.listen()
        # A job that runs for ever does not hold the hand-over up.
        fifo = self.path("never-written")
        os.mkfifo(fifo)
        self.assertIn("ok", self.session.invoke("start_test", {"path": fifo}))
        archive = self.path("some.zip")
        done = self.second_start("--extract-here", archive)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = wait_for("the launch event", lambda: self.launches())
        self.assertEqual(got, [{"action": "extract-here", "paths": [archive]}])
        done = self.second_start()
        self.assertEqual(done.returncode, 0)
        wait_for("the second event", lambda: len(self.launches()) == 2)
        self.assertEqual(self.launches()[1], {"action": "open", "paths": []})

    def test_second_start_ends_when_the_first_does_not_answer(self):
        self.listen()
        os.kill(self.program.proc.pid, signal.SIGSTOP)
        try:
            done = self.second_start("--test", "rel/a.zip")
        finally:
            os.kill(self.program.proc.pid, signal.SIGCONT)
        self.assertEqual(done.returncode, 0)
        # The message was sent before the second start gave up.
        got = wait_for("the launch event", lambda: self.launches())
        self.assertEqual(got, [{"action": "test", "paths": ["rel/a.zip"]}])


class PageInWindow(WindowCase):
    """The real page over the real bridge: open an archive through the open
    button (its dialog answered by the test switch) and preview a text."""

    def extra_env(self):
        os.makedirs(os.path.join(self.tmp.name, "tree", "docs"))
        with open(os.path.join(self.tmp.name, "tree", "docs", "readme.txt"), "w") as f:
            f.write("Hello from inside the archive.\n")
        subprocess.run(["zip", "-q", "-r", "../sample.zip", "."], cwd=os.path.join(self.tmp.name, "tree"), check=True)
        subprocess.run(["zip", "-q", "-r", "-P", "secret", "../locked.zip", "."], cwd=os.path.join(self.tmp.name, "tree"),
                       check=True)
        archive = "locked.zip" if "encrypted" in self._testMethodName else "sample.zip"
        with open(self.path("answers"), "w") as f:
            f.write(json.dumps(self.path(archive)) + "\n")
        return {"HZ_TEST_DIALOG_ANSWERS": self.path("answers")}

    def text(self, selector):
        return self.session.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                                    selector)

    def test_opens_an_archive_and_previews_a_text(self):
        s = self.session
        s.execute("document.getElementById('openBtn').click()")
        wait_for("the archive view", lambda: self.text("#arcName") == "sample.zip")
        # The window's own title (the page's document keeps its title).
        wait_for("the window title", lambda: subprocess.run(
            ["xdotool", "search", "--name", "^sample\\.zip - Halvern Zip$"], capture_output=True).returncode == 0)
        # Into the folder, then a double click on the file opens its preview.
        s.execute("const r = [...document.querySelectorAll('#rows tr')].find(t => t.textContent.includes('docs'));"
                  "r.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));")
        wait_for("the folder", lambda: "readme.txt" in (self.text("#rows") or ""))
        s.execute("const r = [...document.querySelectorAll('#rows tr')].find(t => t.textContent.includes('readme'));"
                  "r.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));")
        wait_for("the preview", lambda: "Hello from inside the archive." in (self.text("#pvBody") or ""))
        self.assertEqual(self.text("#pvName"), "readme.txt")
        self.picture("window-preview.png")

    def test_encrypted_archive_shows_its_padlock(self):
        s = self.session
        s.execute("document.getElementById('openBtn').click()")
        wait_for("the archive view", lambda: self.text("#arcName") == "locked.zip")
        self.assertTrue(self.text("#arcMeta").endswith(" · 🔒 encrypted"))
        # The padlock is drawn from the colour-emoji font (looked at).
        self.picture("window-encrypted.png")


class LaunchFlows(SingleInstance):
    """Second starts with an action run their flow in the first window."""

    def test_extract_here_and_compress_zip(self):
        os.makedirs(self.path("src"))
        with open(self.path("src/inside.txt"), "w") as f:
            f.write("inside\n")
        subprocess.run(["zip", "-q", "-j", self.path("pack.zip"), self.path("src/inside.txt")], check=True)
        done = self.second_start("--extract-here", self.path("pack.zip"))
        self.assertEqual(done.returncode, 0, done.stderr)
        # The file appears before its bytes are written: wait for the bytes.
        def extracted():
            try:
                with open(self.path("inside.txt")) as f:
                    return f.read() == "inside\n"
            except FileNotFoundError:
                return False

        wait_for("the extracted file's bytes", extracted)
        with open(self.path("inside.txt")) as f:
            self.assertEqual(f.read(), "inside\n")

        with open(self.path("note.txt"), "w") as f:
            f.write("a note to compress\n" * 100)
        done = self.second_start("--compress-zip", self.path("note.txt"))
        self.assertEqual(done.returncode, 0, done.stderr)

        def made():
            return [n for n in os.listdir(self.tmp.name)
                    if n.endswith(".zip") and n != "pack.zip" and not n.endswith(".partial")]

        zips = wait_for("the new archive", made)
        # The archive is complete once its working file is renamed.
        checked = subprocess.run(["unzip", "-t", os.path.join(self.tmp.name, zips[0])], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("note.txt", checked.stdout)


class Closing(WindowCase):
    def test_closing_ends_the_process_while_a_job_runs(self):
        fifo = self.path("never-written")
        os.mkfifo(fifo)  # the job waits on it for ever
        job = self.session.invoke("start_test", {"path": fifo})["ok"]
        status = self.session.invoke("job_status", {"id": job})["ok"]
        self.assertEqual(status["state"], "running")
        threading.Thread(target=lambda: self.session.call("DELETE", "/window"), daemon=True).start()
        self.assertEqual(self.program.wait(), 0)


class BadArguments(unittest.TestCase):
    def test_argument_that_is_not_utf8(self):
        done = subprocess.run([PROGRAM.encode(), b"--test", b"a\xffb.zip"], capture_output=True, timeout=WAIT)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(len(done.stderr.decode("utf-8", "replace").strip().splitlines()), 1, done.stderr)
        self.assertIn(b"UTF-8", done.stderr)
        done = subprocess.run([PROGRAM.encode(), b"a\nb\xff"], capture_output=True, timeout=WAIT)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)

    def test_no_display(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        done = subprocess.run([PROGRAM], env=env, capture_output=True, timeout=WAIT)
        self.assertEqual(done.returncode, 101)
        self.assertEqual(done.stderr.decode().strip(), "error while building Halvern Zip: cannot open the display")


if __name__ == "__main__":
    unittest.main(verbosity=2)
