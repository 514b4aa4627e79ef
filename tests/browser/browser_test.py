#!/usr/bin/python3
"""The bridge as a real browser sees it.

Runs inside a network namespace of its own (tests/browser/run makes it): a copy of the built
bridge with a fake adb as its pinned Platform-Tools, the configurator test page served from
the allowed origin http://127.0.0.1:8081, a foreign page from http://127.0.0.1:9999, and
headless Chromium driven over the DevTools pipe. The test asserts on what the pages saw and
leaves screenshots and logs in the artefact directory.

    browser_test.py BRIDGE_BINARY ARTEFACT_DIR
"""

import functools
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from devtools_pipe import Browser, DevToolsError

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_ADB = os.path.join(HERE, "..", "fixtures", "fake_adb", "adb")
PAGE_URL = "http://127.0.0.1:8081/"
FOREIGN_URL = "http://127.0.0.1:9999/"
BRIDGE = "http://127.0.0.1:38950"

NO_DEVICES = "List of devices attached\n\n"
ONE_REMOTE = ("List of devices attached\n"
              "SER1 device usb:1-1 model:VQ72_Remote device:vq72 transport_id:3\n\n")


class FakeAdb:
    """The pinned Platform-Tools root beside the bridge copy, its adb the scripted fake."""

    def __init__(self, root):
        self.tools = os.path.join(root, "platform-tools")
        os.makedirs(self.tools)
        with open(os.path.join(root, "manifest.json"), "w") as f:
            f.write('{"adbRelativePath":"platform-tools/adb"}')
        shutil.copy(FAKE_ADB, os.path.join(self.tools, "adb"))
        self.list_devices(NO_DEVICES)

    def list_devices(self, text):
        """What `adb devices -l` prints from now on (the file is replaced in one rename)."""
        def answer(args, out):
            return {"args": args, "stdout": out.encode().hex()}
        scenario = {"answers": [answer(["version"], "Android Debug Bridge version 1.0.41\n"),
                                answer(["devices", "-l"], text)]}
        staging = os.path.join(self.tools, "scenario.json.new")
        with open(staging, "w") as f:
            json.dump(scenario, f)
        os.rename(staging, os.path.join(self.tools, "scenario.json"))


class PageHandler(http.server.BaseHTTPRequestHandler):
    def __init__(self, page, *args, **kwargs):
        self.page = page
        super().__init__(*args, **kwargs)

    def do_GET(self):
        if self.path != "/":
            self.send_error(404)
            return
        with open(os.path.join(HERE, self.page), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_page(port, page):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(PageHandler, page))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_for_health(bridge, limit=20.0):
    # No proxy: whatever the environment says, the bridge is on this namespace's loopback.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if bridge.poll() is not None:
            raise DevToolsError(f"the bridge ended with status {bridge.returncode}")
        try:
            with opener.open(BRIDGE + "/health", timeout=2) as reply:
                return json.load(reply)
        except OSError:
            time.sleep(0.05)
    raise DevToolsError("the bridge did not answer /health in time")


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what, seen=None):
        if not condition:
            self.failures.append(what if seen is None else f"{what}; saw {json.dumps(seen)}")


def bridge_requests(events):
    """What went between a page and the bridge, as Chromium's network log tells it: per
    request (preflights included) the method, the path, the status the bridge answered and the
    CORS error for which Chromium withheld the answer from the page, sorted."""
    requests, statuses, cors_errors = {}, {}, {}
    for event in events:
        params = event["params"]
        if event["method"] == "Network.requestWillBeSent" and params["request"]["url"].startswith(BRIDGE):
            requests[params["requestId"]] = (params["request"]["method"],
                                             params["request"]["url"].removeprefix(BRIDGE))
        elif event["method"] == "Network.responseReceivedExtraInfo":
            statuses[params["requestId"]] = params["statusCode"]
        elif event["method"] == "Network.loadingFailed" and "corsErrorStatus" in params:
            cors_errors[params["requestId"]] = params["corsErrorStatus"]["corsError"]
    return in_order((method, path, statuses.get(request), cors_errors.get(request))
                    for request, (method, path) in requests.items())


def in_order(requests):
    return sorted(requests, key=repr)  # statuses may be None: compare texts, not values


def settled_requests(browser, page, expected):
    """The page's bridge requests once they match `expected` (network events may trail the
    page's own view by a moment), or as they stand after a bounded wait."""
    try:
        return browser.wait_until(lambda: bridge_requests(browser.network_events(page)) == expected
                                  and expected, "the network log", limit=5)
    except DevToolsError:
        return bridge_requests(browser.network_events(page))


def configurator_flow(browser, adb, checks):
    page = browser.open_page(PAGE_URL)
    browser.wait_for(page, "seen.streamOpen || seen.failures.length", "the event stream to open")
    seen = browser.evaluate(page, "seen")
    checks.expect(seen["failures"] == [], "the page started without failures", seen["failures"])
    handshake = seen["handshake"]
    checks.expect(handshake and handshake["status"] == 200
                  and re.fullmatch(r"[0-9a-f]{64}", handshake["body"]["token"] or ""),
                  "the handshake answered 200 with a 64-digit hex token", handshake)
    devices = seen["devices"] or {}
    checks.expect(devices.get("state") == "no-device" and devices.get("devices") == [],
                  "GET /devices listed no device before the attach", devices)
    if seen["failures"]:
        return page, None

    # The remote is plugged in: the monitor's next poll (every 2 s) publishes the attach.
    adb.list_devices(ONE_REMOTE)
    attached = browser.wait_for(
        page, "seen.events.find(e => e.type === 'device.attached')", "device.attached on the page")
    checks.expect(attached["device"]["id"] == "vq72-usb-SER1" and attached["device"]["serial"] == "SER1"
                  and attached["device"]["state"] == "ready" and attached["device"]["model"] == "VQ72_Remote",
                  "device.attached carries the ready VQ72 SER1", attached)

    browser.click(page, "connect-SER1")
    # The event is published before the route answers, so the page may see either first.
    connected = browser.wait_for(
        page, "seen.answers.some(a => a.path.endsWith('/connect')) &&"
              " seen.events.find(e => e.type === 'session.connected')", "session.connected on the page")
    selected = {"id": "selected-vq72", "selectedDeviceId": "vq72-usb-SER1", "selectedSerial": "SER1",
                "status": "selected"}
    checks.expect(connected["session"] == selected, "session.connected names the selected SER1", connected)

    browser.click(page, "disconnect-SER1")
    disconnected = browser.wait_for(
        page, "seen.answers.some(a => a.path.endsWith('/disconnect')) &&"
              " seen.events.find(e => e.type === 'session.disconnected')", "session.disconnected on the page")
    released = {"id": "selected-vq72", "selectedDeviceId": None, "selectedSerial": None, "status": "released"}
    checks.expect(disconnected["session"] == released, "session.disconnected releases the device", disconnected)

    seen = browser.evaluate(page, "seen")
    answers = [(a["method"], a["path"], a["status"], json.loads(a["body"]) if a["status"] == 200 else a["body"])
               for a in seen["answers"]]
    checks.expect(answers == [("GET", "/devices", 200, seen["devices"]),
                              ("POST", "/devices/vq72-usb-SER1/connect", 200, selected),
                              ("POST", "/devices/vq72-usb-SER1/disconnect", 200, released)],
                  "the page could read every answer of the bridge", answers)
    checks.expect([e["type"] for e in seen["events"]] == ["device.attached", "session.connected", "session.disconnected"],
                  "the stream delivered exactly the attach and the two session events", seen["events"])
    shown = browser.evaluate(page, "document.getElementById('events').innerText")
    checks.expect(all(t in shown for t in ("device.attached", "session.connected", "session.disconnected")),
                  "the page shows the events", shown)

    # The bearer token (and the JSON body) made Chromium ask first, once per URL; the
    # handshake is a simple request and needs no preflight.
    expected = in_order([("POST", "/session/handshake", 200, None),
                         ("OPTIONS", "/devices", 204, None), ("GET", "/devices", 200, None),
                         ("OPTIONS", "/devices/vq72-usb-SER1/connect", 204, None),
                         ("POST", "/devices/vq72-usb-SER1/connect", 200, None),
                         ("OPTIONS", "/devices/vq72-usb-SER1/disconnect", 204, None),
                         ("POST", "/devices/vq72-usb-SER1/disconnect", 200, None)])
    requests = settled_requests(browser, page, expected)
    checks.expect(requests == expected, "the page's requests, preflights included, were answered as allowed",
                  requests)

    # The page closes its stream: the bridge answers the close frame and ends the connection, so
    # the close is clean and at once, not after Chromium's own wait for an answer (60 s).
    closed = browser.evaluate(page, "closeStream(5000)")
    checks.expect(closed.get("wasClean") is True and closed.get("code") == 1000,
                  "ws.close() ended the stream cleanly with code 1000", closed)
    if "afterMs" in closed:
        print(f"ws.close(): onclose after {closed['afterMs']:.1f} ms")
    return page, handshake["body"]["token"]


def foreign_flow(browser, token, checks):
    page = browser.open_page(FOREIGN_URL + "#token=" + token)
    browser.wait_for(page, "seen.done", "the foreign page's attempts")
    attempts = {a["name"]: a for a in browser.evaluate(page, "seen.attempts")}
    for name in ("handshake", "health", "devices"):
        checks.expect(attempts.get(name, {}).get("read") is False
                      and attempts[name].get("error") == "TypeError",
                      f"the foreign page could not read the {name} answer", attempts.get(name))
    opaque = attempts.get("health, no-cors", {})
    checks.expect(opaque.get("type") == "opaque" and opaque.get("status") == 0 and opaque.get("body") == "",
                  "a no-cors fetch gives the foreign page an opaque answer only", opaque)
    stream = attempts.get("event stream", {})
    checks.expect(stream.get("read") is False, "the foreign page could not open the event stream, even with a token",
                  stream)
    # The answers did arrive: the bridge refused the origin (403 without CORS headers) and
    # Chromium withheld the answers. The no-cors fetch carries no Origin, so the bridge answers
    # it as it would a command-line client, and the page gets nothing of it.
    expected = in_order([("POST", "/session/handshake", 403, "MissingAllowOriginHeader"),
                         ("GET", "/health", 403, "MissingAllowOriginHeader"),
                         ("OPTIONS", "/devices", 403, None),
                         ("GET", "/devices", None, "PreflightMissingAllowOriginHeader"),
                         ("GET", "/health", 200, None)])
    requests = settled_requests(browser, page, expected)
    checks.expect(requests == expected, "the bridge refused the foreign origin and the browser withheld the answers",
                  requests)
    return page


def main():
    binary, artefacts = sys.argv[1], sys.argv[2]
    os.makedirs(artefacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvessa-browser-")
    checks = Checks()
    bridge = browser = None
    servers = []
    try:
        # The bridge copy finds platform-tools/ beside itself, as a release does.
        shutil.copy(binary, os.path.join(work, "orvessa-bridge"))
        adb = FakeAdb(os.path.join(work, "platform-tools"))
        home = os.path.join(work, "home")
        os.makedirs(home)
        servers = [serve_page(8081, "configurator.html"), serve_page(9999, "foreign.html")]
        env = {"NO_COLOR": "1", "HOME": home}
        env.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")})
        with open(os.path.join(artefacts, "bridge.log"), "w") as log:
            bridge = subprocess.Popen([os.path.join(work, "orvessa-bridge")], env=env,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        health = wait_for_health(bridge)
        checks.expect(health.get("adbVersion") == "Android Debug Bridge version 1.0.41",
                      "the bridge copy runs the fake adb beside it", health)

        with open(os.path.join(artefacts, "chromium.log"), "w") as log:
            browser = Browser(os.path.join(work, "profile"),
                              {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}, log)
        page, token = configurator_flow(browser, adb, checks)
        browser.screenshot(page, os.path.join(artefacts, "configurator.png"))
        if token:
            foreign = foreign_flow(browser, token, checks)
            browser.screenshot(foreign, os.path.join(artefacts, "foreign.png"))
        checks.expect(bridge.poll() is None, "the bridge is still running at the end")
    except Exception as error:  # any of them fails the test, after the clean-up below
        checks.failures.append(f"{type(error).__name__}: {error}")
    finally:
        if browser:
            browser.close()
        if bridge and bridge.poll() is None:
            bridge.kill()
            bridge.wait()
        for server in servers:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    for failure in checks.failures:
        print("FAILED:", failure)
    print(f"artefacts: {artefacts}")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
