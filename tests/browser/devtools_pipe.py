"""Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe).

The pipe needs no port and no WebSocket client: Chromium reads commands from its descriptor 3
and writes answers and events to its descriptor 4, each message a JSON text ended by a NUL
byte. Every wait is bounded, so a browser that hangs fails the test instead of blocking it.
"""

import base64
import fcntl
import json
import os
import select
import subprocess
import time


class DevToolsError(Exception):
    pass


# The flags of an isolated, quiet headless run: no first-run work, no background traffic.
FLAGS = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--window-size=960,900",
]


def _above_stdio(fd):
    # Keeps both pipe ends clear of 3 and 4, so placing them there in the child cannot
    # overwrite one with the other.
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return high


class Browser:
    def __init__(self, profile_dir, env, log):
        commands_read, self._commands = map(_above_stdio, os.pipe())
        self._answers, answers_write = map(_above_stdio, os.pipe())

        def place_pipe_ends():
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)

        flags = list(FLAGS) + ["--user-data-dir=" + profile_dir, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # the sandbox refuses to run as root
        self.process = subprocess.Popen(
            ["chromium", *flags, "about:blank"],
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
            pass_fds=(3, 4),
            preexec_fn=place_pipe_ends,
        )
        os.close(commands_read)
        os.close(answers_write)
        self._buffer = b""
        self._next_id = 1
        self.events = []  # every event received so far, in order

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        os.close(self._commands)
        os.close(self._answers)

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self._answers], [], [], remaining)[0]:
                raise DevToolsError("no answer from Chromium in time")
            chunk = os.read(self._answers, 1 << 16)
            if not chunk:
                raise DevToolsError("Chromium closed the DevTools pipe")
            self._buffer += chunk
        message, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(message)

    def send(self, method, params=None, session=None, limit=10.0):
        """Sends one command and returns its result; events that arrive meanwhile are kept."""
        number = self._next_id
        self._next_id += 1
        message = {"id": number, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + limit
        while True:
            answer = self._receive(deadline)
            if answer.get("id") != number:
                if "method" in answer:
                    self.events.append(answer)
                continue
            if "error" in answer:
                raise DevToolsError(f"{method}: {answer['error']}")
            return answer.get("result", {})

    def open_page(self, url):
        """Opens a new tab on `url` with network events on, waits for it to load and returns
        its session."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Network.enable", "Page.enable", "Runtime.enable"):
            self.send(domain, session=session)
        self.send("Page.setLifecycleEventsEnabled", {"enabled": True}, session=session)
        loader = self.send("Page.navigate", {"url": url}, session=session)["loaderId"]
        # Until its load event the tab may still show about:blank, without the page's script.
        self.wait_until(lambda: any(e["method"] == "Page.lifecycleEvent" and e.get("sessionId") == session
                                    and e["params"]["loaderId"] == loader and e["params"]["name"] == "load"
                                    for e in self.events),
                        f"{url} to load")
        return session

    def evaluate(self, session, expression):
        """The value of a JavaScript expression in the page (JSON-compatible values only)."""
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True, "awaitPromise": True},
                           session=session)
        if "exceptionDetails" in result:
            raise DevToolsError(f"{expression}: {result['exceptionDetails'].get('text')}")
        return result["result"].get("value")

    def wait_until(self, check, what, limit=15.0):
        """Polls `check()` until it gives a truthy value and returns that, or fails after
        `limit`. Each round runs one command, so events that arrived meanwhile are taken in."""
        deadline = time.monotonic() + limit
        while True:
            value = check()
            if value:
                return value
            if time.monotonic() > deadline:
                raise DevToolsError(f"timed out waiting for {what}")
            time.sleep(0.1)
            self.send("Browser.getVersion")

    def wait_for(self, session, expression, what, limit=15.0):
        """Polls a JavaScript expression in the page until it is truthy and returns its value."""
        return self.wait_until(lambda: self.evaluate(session, expression), what, limit)

    def click(self, session, element_id):
        """Clicks the middle of an element with real mouse events, as a user would."""
        box = self.evaluate(session, f"""(() => {{
            const r = document.getElementById({json.dumps(element_id)}).getBoundingClientRect();
            return {{x: r.x + r.width / 2, y: r.y + r.height / 2}};
        }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent",
                      {"type": kind, "x": box["x"], "y": box["y"], "button": "left", "clickCount": 1},
                      session=session)

    def screenshot(self, session, path):
        data = self.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True},
                         session=session)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def network_events(self, session):
        return [e for e in self.events if e.get("sessionId") == session and e["method"].startswith("Network.")]
