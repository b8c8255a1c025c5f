"""The real program under Xvfb: windows, embedded page, bridge, access checks, store, tray, hotkey."""

import argparse
import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from cdp import list_targets
from harness import MAIN_URL, OVERLAY_URL, AppProcess, Tray, run, wait_until, window_id, window_info

ARGS = None
TRAY_ICON = ("1908", "12")  # the icon sits at the right end of trayer's 100 x 24 panel
ENGINE_LINES = ("Sandboxing disabled by user.", "DevTools listening on", "Remote debugging server started")


def program_lines(stderr):
    return [line for line in stderr.splitlines() if line.strip() and not line.startswith(ENGINE_LINES)]


def xprop(wid, name):
    return run("xprop", "-id", wid, name, check=False)


def read(path):
    with open(path) as f:
        return f.read()


def open_tray_menu():
    run("xdotool", "mousemove", *TRAY_ICON, "click", "3")
    time.sleep(0.6)


class ModelListStandIn(http.server.BaseHTTPRequestHandler):
    """Answers the page's own model-list request over HTTPS and records where it came from."""

    origins = []

    def do_GET(self):
        ModelListStandIn.origins.append((self.path, self.headers.get("Origin")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if not self.path.startswith("/private/"):
            self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b'{"data": []}')

    def log_message(self, *args):
        pass


def start_https_stand_in(folder):
    """An HTTPS server on loopback with a certificate made now; returns it and its key's pin."""
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-days", "1", "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    public = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], capture_output=True, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public, capture_output=True,
                         check=True).stdout
    server = http.server.HTTPServer(("127.0.0.1", 0), ModelListStandIn)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, base64.b64encode(hashlib.sha256(der).digest()).decode()


class RunningApp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tray = Tray()
        # Stands in for the system's URL handler: records what it was asked to open.
        cls.bin = tempfile.mkdtemp(prefix="parlandrix-bin-")
        cls.opened = os.path.join(cls.bin, "opened.txt")
        with open(os.path.join(cls.bin, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> {cls.opened}\n')
        os.chmod(os.path.join(cls.bin, "xdg-open"), 0o755)
        cls.service, pin = start_https_stand_in(cls.bin)
        cls.app = AppProcess(ARGS.app, extra_env={
            "PATH": cls.bin + ":" + os.environ["PATH"],
            # Test only: the engine trusts the stand-in's certificate by its key's pin.
            "QTWEBENGINE_CHROMIUM_FLAGS": f"--disable-gpu --ignore-certificate-errors-spki-list={pin}",
        })
        cls.main = cls.app.main()
        cls.overlay = cls.app.overlay()
        cls.main_window = window_id("Parlandrix", cls.app.process.pid)
        # What the start left behind, before any test changes it.
        cls.started = {
            "main": window_info(cls.main_window),
            "overlay_shown": run("xdotool", "search", "--all", "--pid", str(cls.app.process.pid), "--onlyvisible",
                                 "--name", "^Parlandrix Overlay$", check=False).split(),
            "stderr": cls.app.stderr(),
            "overlay_size": cls.overlay.call("plugin:window|inner_size"),
            "overlay_visible": cls.overlay.call("plugin:window|is_visible"),
        }

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.tray.stop()
        cls.service.shutdown()
        shutil.rmtree(cls.bin, ignore_errors=True)

    def test_start_shows_the_control_window_and_keeps_the_overlay_hidden(self):
        info = self.started["main"]
        self.assertEqual((info["Map State"], info["Width"], info["Height"]), ("IsViewable", "980", "680"))
        self.assertIn("minimum size: 820 by 560", xprop(self.main_window, "WM_NORMAL_HINTS"))
        self.assertEqual(self.started["overlay_shown"], [])
        self.assertEqual(self.started["overlay_visible"], (True, False))
        self.assertEqual(self.started["overlay_size"], (True, {"width": 1280, "height": 720}))
        self.assertEqual((self.main.label, self.overlay.label), ("main", "overlay"))
        self.assertEqual(program_lines(self.started["stderr"]), [])

    def test_pages_are_served_decoded_from_the_embedded_files(self):
        dist = ARGS.dist
        # Qt 6.4 gives custom schemes no fetch(); the page loads its files as documents and scripts.
        fetch = """new Promise((resolve) => { const x = new XMLHttpRequest(); x.open('GET', %s);
            x.onload = () => resolve({status: x.status, text: x.responseText});
            x.onerror = () => resolve({status: 0, text: ''}); x.send(); })"""
        for path, file in [("/index.html", "index.html"), ("/?window=overlay", "index.html"),
                           ("/assets/index-B2cvoWPp.css", "assets/index-B2cvoWPp.css"),
                           ("/assets/index-CYPeFrAm.js", "assets/index-CYPeFrAm.js")]:
            with self.subTest(path=path):
                answer = self.main.eval(fetch % json.dumps(path))
                with open(os.path.join(dist, file), encoding="utf-8") as f:
                    self.assertEqual(answer["text"], f.read())
        self.assertEqual(self.main.eval(fetch % json.dumps("/assets/missing.js"))["status"], 0)

        digest = self.main.eval("""(async () => {
            const bytes = await new Promise((resolve) => { const x = new XMLHttpRequest();
                x.open('GET', '/assets/index-CYPeFrAm.js'); x.responseType = 'arraybuffer';
                x.onload = () => resolve(x.response); x.send(); });
            const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
            return btoa(String.fromCharCode(...hash)); })()""")
        with open(ARGS.generated, encoding="utf-8") as f:
            embedded = re.findall(r"'sha256-[A-Za-z0-9+/=]+'", f.read())
        self.assertEqual(embedded, [f"'sha256-{digest}'"])
        self.assertEqual(len(embedded[0]), 53)
        with open(os.path.join(dist, "assets/index-CYPeFrAm.js"), "rb") as f:
            self.assertEqual(base64.b64encode(hashlib.sha256(f.read()).digest()).decode(), digest)

    def test_names_that_are_not_one_of_the_seven_commands_are_not_found(self):
        for name in ["nope", "Has_api_key", "has_api_key ", "HAS_API_KEY", "translate_frames", ""]:
            with self.subTest(name=name):
                self.assertEqual(self.main.call(name), (False, f"Command {name} not found"))

    def test_key_commands_run_against_the_credential_store(self):
        self.assertEqual(self.main.call("has_api_key", {"unused": 1}), (True, False))
        ok, text = self.main.call("save_api_key", {})
        self.assertFalse(ok)
        self.assertIn("`apiKey`", text)
        self.assertIn("`save_api_key`", text)
        self.assertEqual(self.main.call("save_api_key", {"apiKey": None})[0], False)
        self.assertEqual(self.main.call("has_api_key"), (True, False))
        self.assertEqual(self.main.call("save_api_key", {"apiKey": "  tsn_fake_app_test  ", "x": 2}), (True, None))
        self.assertEqual(self.overlay.call("has_api_key"), (True, True))
        self.assertEqual(self.main.call("clear_api_key", {"ignored": True}), (True, None))
        self.assertEqual(self.main.call("has_api_key"), (True, False))

    def test_service_command_with_a_faulty_argument_is_answered_by_its_task(self):
        ok, text = self.main.call("keepalive_stream", {})
        self.assertFalse(ok)
        self.assertIn("`streamId`", text)

    def test_two_service_commands_at_once_are_both_answered(self):
        answers = self.main.eval("""Promise.all([1, 2].map(() => window.__test.call('translate_frame',
            {args: {streamId: 's', modelId: 'm', targetLanguage: 'English'}})))""")
        self.assertEqual(answers, [{"ok": False, "payload": "No Tessaline API key has been saved."}] * 2)

    def test_framework_calls_are_checked_against_the_calling_window(self):
        cases = [
            (self.overlay, "plugin:window|show", {"label": "overlay"}),
            (self.overlay, "plugin:window|hide", {"label": "main"}),
            (self.main, "plugin:window|set_position", {"label": "overlay", "value": {"x": 1, "y": 1}}),
            (self.main, "plugin:window|set_ignore_cursor_events", {"label": "main", "value": True}),
            (self.main, "plugin:window|close", {"label": "main"}),
            (self.main, "plugin:window|set_title", {"label": "main", "value": "x"}),
            (self.overlay, "plugin:global-shortcut|register", {"shortcuts": ["Ctrl+K"]}),
            (self.main, "plugin:opener|open_path", {"path": "/etc/passwd"}),
        ]
        for page, command, args in cases:
            with self.subTest(window=page.label, command=command):
                self.assertEqual(page.call(command, args), (False, f"Command {command} not allowed by the access list"))
        self.assertEqual(self.main.call("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                         (False, "Not allowed to open url file:///etc/passwd"))

    def test_control_window_shows_and_hides_the_overlay_which_places_itself(self):
        self.assertEqual(self.overlay.call("plugin:window|set_position", {"label": "overlay", "value": {"x": 100, "y": 50}}),
                         (True, None))
        self.assertEqual(self.overlay.call("plugin:window|set_size",
                                           {"label": "overlay", "value": {"width": 640, "height": 360}}), (True, None))
        for command in ("set_ignore_cursor_events", "set_always_on_top"):
            self.assertEqual(self.overlay.call(f"plugin:window|{command}", {"label": "overlay", "value": True}),
                             (True, None))
        self.assertEqual(self.main.call("plugin:window|show", {"label": "overlay"}), (True, None))
        overlay = window_id("Parlandrix Overlay", self.app.process.pid)
        info = wait_until(lambda: (i := window_info(overlay))["Map State"] == "IsViewable" and i, what="overlay shown")
        self.assertEqual((info["Absolute upper-left X"], info["Absolute upper-left Y"], info["Width"], info["Height"]),
                         ("100", "50", "640", "360"))
        state = xprop(overlay, "_NET_WM_STATE")
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", xprop(overlay, "_NET_WM_WINDOW_TYPE"))
        self.assertIn("minimum size: 640 by 360", xprop(overlay, "WM_NORMAL_HINTS"))
        self.assertIn("maximum size: 640 by 360", xprop(overlay, "WM_NORMAL_HINTS"))
        # Click-through: a click over the overlay reaches the control window below it only when set.
        self.main.eval("window.__clicks = 0; document.addEventListener('mousedown', () => window.__clicks++)")
        for through, clicks in ((False, 0), (True, 1)):
            self.overlay.call("plugin:window|set_ignore_cursor_events", {"label": "overlay", "value": through})
            wait_until(lambda: window_info(overlay)["Map State"] == "IsViewable", what="overlay still shown")
            time.sleep(0.3)
            run("xdotool", "mousemove", "400", "200", "click", "1")
            time.sleep(0.5)
            self.assertEqual(self.main.eval("window.__clicks"), clicks, f"click-through {through}")
        info = window_info(overlay)
        self.assertEqual((info["Absolute upper-left X"], info["Absolute upper-left Y"], info["Width"], info["Height"]),
                         ("100", "50", "640", "360"), "changing a hint keeps the window where it was")
        self.assertEqual(self.main.call("plugin:window|hide", {"label": "overlay"}), (True, None))
        wait_until(lambda: window_info(overlay)["Map State"] != "IsViewable", what="overlay hidden")
        # A changed hint makes the toolkit a new native window: it stays off the taskbar too.
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", xprop(window_id("Parlandrix Overlay", self.app.process.pid),
                                                          "_NET_WM_STATE"))
        self.assertEqual(self.main.call("plugin:window|get_all_windows"), (True, ["main", "overlay"]))

    def test_sizes_and_positions_out_of_range_are_refused_and_change_nothing(self):
        before = self.overlay.call("plugin:window|inner_size")
        for command, value in [("set_size", {"width": 1e300, "height": 100}),
                               ("set_size", {"width": 0.4, "height": 100}),
                               ("set_size", {"width": 100, "height": -3}),
                               ("set_position", {"x": 3e9, "y": 0}),
                               ("set_position", {"x": 0, "y": -1e300})]:
            with self.subTest(command=command, value=value):
                ok, text = self.overlay.call(f"plugin:window|{command}", {"label": "overlay", "value": value})
                self.assertFalse(ok)
                self.assertTrue(text.startswith("invalid args `value`: "), text)
        self.assertEqual(self.overlay.call("plugin:window|inner_size"), before)

    def test_input_nested_too_deep_is_refused_and_the_program_carries_on(self):
        deep = "[" * 100000 + "]" * 100000
        for command, args in [("plugin:event|emit", '{"event": "test:deep", "payload": %s}' % deep),
                              ("plugin:store|set", '{"rid": 1, "key": "k", "value": %s}' % deep)]:
            with self.subTest(command=command):
                answer = self.main.eval(f"window.__test.raw({json.dumps(command)}, {json.dumps(args)})")
                self.assertEqual(answer, {"ok": False, "payload": f"invalid args for command {command}: the arguments "
                                                                  "hold more than 128 levels of nested arrays and objects"})
        self.assertIsNone(self.app.process.poll())
        self.assertEqual(self.main.call("has_api_key"), (True, False))

    def test_ctrl_and_the_wheel_do_not_zoom_the_control_window(self):
        self.main.call("plugin:window|show", {"label": "main"})
        info = wait_until(lambda: (i := window_info(self.main_window))["Map State"] == "IsViewable" and i,
                          what="main shown")
        x = int(info["Absolute upper-left X"]) + 400
        y = int(info["Absolute upper-left Y"]) + 300
        self.assertEqual(self.main.eval("window.devicePixelRatio"), 1)
        run("xdotool", "mousemove", str(x), str(y), "keydown", "ctrl", "click", "--repeat", "3", "4", "keyup", "ctrl")
        time.sleep(0.8)
        self.assertEqual(self.main.eval("window.devicePixelRatio"), 1)

    def test_monitors_are_listed_in_physical_pixels(self):
        ok, monitors = self.main.call("plugin:window|available_monitors")
        self.assertTrue(ok)
        self.assertEqual(len(monitors), 1)
        self.assertEqual((monitors[0]["position"], monitors[0]["size"], monitors[0]["scaleFactor"]),
                         ({"x": 0, "y": 0}, {"width": 1920, "height": 1080}, 1))
        self.assertEqual(self.overlay.call("plugin:window|primary_monitor"), (True, monitors[0]))

    def test_events_reach_every_window_or_the_windows_of_one_label(self):
        for page in (self.main, self.overlay):
            self.assertEqual(page.call("plugin:event|listen", {"event": "test:ping", "handler": 4101}), (True, 4101))
        self.assertEqual(self.main.call("plugin:event|emit_to", {"target": "overlay", "event": "test:ping",
                                                                  "payload": {"n": 1}}), (True, None))
        self.assertEqual(self.main.call("plugin:event|emit", {"event": "test:ping", "payload": {"n": 2}}), (True, None))
        time.sleep(0.3)
        self.assertEqual([e["payload"] for e in self.overlay.events("test:ping")], [{"n": 1}, {"n": 2}])
        self.assertEqual([e["payload"] for e in self.main.events("test:ping")], [{"n": 2}])
        self.assertEqual(self.main.call("plugin:event|unlisten", {"event": "test:ping", "eventId": 4101}), (True, None))
        self.main.call("plugin:event|emit", {"event": "test:ping", "payload": {"n": 3}})
        time.sleep(0.3)
        self.assertEqual(len(self.main.events("test:ping")), 1)
        self.assertFalse(self.main.call("plugin:event|emit", {"event": "bad name!", "payload": None})[0])

    def test_store_file_is_written_with_two_space_indent_after_a_change(self):
        ok, rid = self.main.call("plugin:store|load", {"path": "app-test.json", "options": {
            "autoSave": 250, "defaults": {"settings": {"targetLanguage": "English"}}}})
        self.assertTrue(ok)
        self.assertEqual(self.main.call("plugin:store|get", {"rid": rid, "key": "settings"}),
                         (True, [{"targetLanguage": "English"}, True]))
        self.assertEqual(self.main.call("plugin:store|get", {"rid": rid, "key": "absent"}), (True, [None, False]))
        self.main.call("plugin:store|set", {"rid": rid, "key": "settings", "value": {"targetLanguage": "German"}})
        path = os.path.join(self.app.home, "data", "dev.tessaline.parlandrix", "app-test.json")
        text = wait_until(lambda: os.path.exists(path) and read(path), timeout=3, what="automatic save")
        self.assertEqual(text, json.dumps({"settings": {"targetLanguage": "German"}}, indent=2))
        self.assertEqual(self.main.call("plugin:store|load", {"path": "app-test.json"}), (True, rid))
        data = os.path.join(self.app.home, "data", "dev.tessaline.parlandrix")
        with open(os.path.join(data, "broken.json"), "w") as f:
            f.write("{not json")
        ok, broken = self.main.call("plugin:store|load", {"path": "broken.json", "options": {"defaults": {"a": 1}}})
        self.assertTrue(ok)
        self.assertEqual(self.main.call("plugin:store|entries", {"rid": broken}), (True, [["a", 1]]))
        with open(os.path.join(data, "broken.json.corrupt")) as f:
            self.assertEqual(f.read(), "{not json")
        for path in ("../outside.json", "/tmp/outside.json"):
            with self.subTest(path=path):
                self.assertFalse(self.main.call("plugin:store|load", {"path": path})[0])

    def test_hotkey_press_reaches_the_page_once_and_release_or_holding_adds_nothing(self):
        self.main.call("plugin:event|listen", {"event": "hotkey:toggle-overlay", "handler": 4201})

        def heard():
            return [e for e in self.main.events("hotkey:toggle-overlay") if e["handler"] == 4201]

        run("xdotool", "key", "ctrl+alt+o")
        wait_until(lambda: len(heard()) == 1, what="one hotkey event")
        self.assertEqual(heard()[0]["payload"], "Ctrl+Alt+O")
        run("xdotool", "keydown", "ctrl+alt+o")
        time.sleep(1.2)
        run("xdotool", "keyup", "o", "alt", "ctrl")
        time.sleep(0.3)
        self.assertEqual(len(heard()), 2)
        run("xdotool", "key", "Num_Lock", "ctrl+alt+o", "Num_Lock", "Caps_Lock", "ctrl+alt+o", "Caps_Lock")
        wait_until(lambda: len(heard()) == 4, what="hotkey with NumLock and CapsLock on")

    def test_tray_left_click_shows_the_hidden_control_window_and_right_click_does_not(self):
        self.assertEqual(self.main.call("plugin:window|hide", {"label": "main"}), (True, None))
        wait_until(lambda: window_info(self.main_window)["Map State"] != "IsViewable", what="main hidden")
        open_tray_menu()
        self.assertNotEqual(window_info(self.main_window)["Map State"], "IsViewable")
        run("xdotool", "key", "Escape")
        time.sleep(0.3)
        # The window comes on the release of the button, not on its press.
        run("xdotool", "mousemove", *TRAY_ICON, "mousedown", "1")
        time.sleep(0.8)
        self.assertNotEqual(window_info(self.main_window)["Map State"], "IsViewable")
        run("xdotool", "mouseup", "1")
        wait_until(lambda: window_info(self.main_window)["Map State"] == "IsViewable", what="main shown by release")

    def test_tray_menu_items_open_and_stop_in_their_order(self):
        self.main.call("plugin:event|listen", {"event": "tray:stop-capture", "handler": 4301})
        open_tray_menu()
        run("xdotool", "key", "Down", "Down", "Return")
        wait_until(lambda: self.main.events("tray:stop-capture"), what="stop event")
        self.assertIsNone(self.main.events("tray:stop-capture")[-1]["payload"])

        self.main.call("plugin:window|hide", {"label": "main"})
        wait_until(lambda: window_info(self.main_window)["Map State"] != "IsViewable", what="main hidden")
        open_tray_menu()
        run("xdotool", "key", "Down", "Return")
        wait_until(lambda: window_info(self.main_window)["Map State"] == "IsViewable", what="main shown by Open")


    def test_the_page_may_request_the_service_from_its_own_origin(self):
        url = f"https://127.0.0.1:{self.service.server_address[1]}/v1/models"
        answer = self.main.eval(f"fetch({json.dumps(url)}).then((r) => r.json(), (e) => 'failed ' + e)")
        self.assertEqual(answer, {"data": []})
        self.assertIn(("/v1/models", "parlandrix://localhost"), ModelListStandIn.origins)

    def test_the_page_keeps_the_cross_origin_rules_for_other_answers(self):
        url = f"https://127.0.0.1:{self.service.server_address[1]}/private/data"
        answer = self.main.eval(f"fetch({json.dumps(url)}).then((r) => 'read', (e) => 'failed ' + e.name)")
        self.assertEqual(answer, "failed TypeError")

    def test_screen_capture_is_granted_to_the_control_window_only(self):
        capture = """navigator.mediaDevices.getDisplayMedia({video: true, audio: false}).then(
            (stream) => { const n = stream.getVideoTracks().length; stream.getTracks().forEach((t) => t.stop());
                          return 'granted ' + n; },
            (error) => 'refused ' + error.name)"""
        self.assertEqual(self.main.eval(capture), "granted 1")
        self.assertTrue(self.overlay.eval(capture).startswith("refused"))

    def test_links_asking_for_a_new_window_go_to_the_system_handler_when_the_opener_admits_them(self):
        def click(href, target, modifiers=0):
            self.main.eval(f"""(() => {{ document.getElementById('test-link')?.remove();
                const a = document.createElement('a'); a.id = 'test-link'; a.href = {json.dumps(href)};
                if ({json.dumps(target)}) a.target = {json.dumps(target)};
                a.textContent = 'link'; a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:60px;z-index:99999;background:#fff';
                document.body.appendChild(a); }})()""")
            for kind in ("mousePressed", "mouseReleased"):
                self.main.session.command("Input.dispatchMouseEvent", type=kind, x=20, y=20, button="left",
                                          clickCount=1, modifiers=modifiers)
            time.sleep(0.8)

        def opened():
            return read(self.opened).split() if os.path.exists(self.opened) else []

        click("https://example.test/a", "_blank")
        wait_until(lambda: opened() == ["https://example.test/a"], what="link handed to the system")
        click("https://example.test/b", "_blank", modifiers=1)  # Alt held: left to the page
        click("file:///etc/hostname", "_blank")
        click("https://example.test/c", None, modifiers=2)  # Ctrl held opens a new window
        wait_until(lambda: opened() == ["https://example.test/a", "https://example.test/c"], what="Ctrl-click")
        click("https://example.test/d", None)  # a plain click keeps the page and hands the link on
        wait_until(lambda: opened()[-1:] == ["https://example.test/d"], what="plain link click")
        self.main.eval("location.href = 'https://example.test/away'")
        time.sleep(0.5)
        self.assertEqual(self.main.eval("location.href"), "parlandrix://localhost/index.html")
        self.main.eval("document.getElementById('test-link').remove()")


class UnderAWindowManager(unittest.TestCase):
    def test_tray_restores_a_minimised_control_window_and_shows_none_once_it_was_closed(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        tray = Tray()
        app = AppProcess(ARGS.app)
        try:
            app.main()
            main = window_id("Parlandrix", app.process.pid)

            def state():
                return re.search(r"window state: (\w+)", xprop(main, "WM_STATE")).group(1)

            for restore in ("Open Parlandrix", "left click"):
                with self.subTest(restore=restore):
                    run("xdotool", "windowminimize", main)
                    wait_until(lambda: state() == "Iconic", what="minimised")
                    if restore == "left click":
                        run("xdotool", "mousemove", *TRAY_ICON, "click", "1")
                    else:
                        open_tray_menu()
                        run("xdotool", "key", "Down", "Return")
                    wait_until(lambda: state() == "Normal" and window_info(main)["Map State"] == "IsViewable",
                               what=f"restored by {restore}")

            # Closing the control window leaves the program running; Open then finds no window to show.
            run("xdotool", "windowactivate", "--sync", main, "key", "alt+F4")
            wait_until(lambda: MAIN_URL not in [t["url"] for t in list_targets(app.port)], what="main closed")
            open_tray_menu()
            run("xdotool", "key", "Down", "Return")
            run("xdotool", "mousemove", *TRAY_ICON, "click", "1")
            time.sleep(0.5)
            self.assertIsNone(app.process.poll())
            urls = [t["url"] for t in list_targets(app.port)]
            self.assertNotIn(MAIN_URL, urls)
            self.assertIn(OVERLAY_URL, urls)
        finally:
            app.stop()
            tray.stop()
            wm.terminate()
            wm.wait()


class Quitting(unittest.TestCase):
    def test_quit_item_exits_with_status_zero_and_leaves_nothing_running(self):
        tray = Tray()
        app = AppProcess(ARGS.app)
        try:
            app.main().call("plugin:window|show", {"label": "overlay"})
            open_tray_menu()
            run("xdotool", "key", "Up", "Return")
            self.assertEqual(app.wait(timeout=15), 0)
        finally:
            app.stop()
            tray.stop()
        # Neither the app, nor its bus, nor anything they started outlives the test.
        self.assertEqual(app.survivors(), [])


class StartFailure(unittest.TestCase):
    def test_a_start_that_cannot_build_the_application_exits_with_101_and_says_why(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        done = subprocess.run([ARGS.app], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 101)
        self.assertIn("error while running Parlandrix application: ", done.stderr)


class AnotherProgramHoldsTheHotkey(unittest.TestCase):
    def test_an_instance_of_another_user_holding_the_hotkey_leaves_this_one_starting_without_it(self):
        tray = Tray()
        first = AppProcess(ARGS.app)
        second = None
        try:
            first.main()
            # Another home, so another runtime folder: this instance does not hand over to it.
            second = AppProcess(ARGS.app)
            self.assertEqual(second.main().call("has_api_key"), (True, False))
            self.assertIsNone(second.process.poll())
            self.assertIn("started without the Ctrl+Alt+O hotkey", second.stderr())
        finally:
            if second:
                second.stop()
            first.stop()
            tray.stop()

    def test_a_desktop_without_global_shortcuts_starts_without_the_hotkey_and_says_so(self):
        tray = Tray()
        app = AppProcess(ARGS.app, extra_env={"PARLANDRIX_DESKTOP": "null"})
        try:
            self.assertEqual(app.main().call("has_api_key"), (True, False))
            self.assertIn("started without the Ctrl+Alt+O hotkey: this desktop offers no global shortcuts",
                          app.stderr())
        finally:
            app.stop()
            tray.stop()


class SecondStart(unittest.TestCase):
    def instance_socket(self, home):
        return os.path.join(home, "runtime", f"dev.tessaline.parlandrix.{os.getuid()}.instance")

    def test_a_second_start_brings_the_running_control_window_forward_and_exits_zero(self):
        tray = Tray()
        first = AppProcess(ARGS.app)
        try:
            main = first.main()
            self.assertTrue(stat.S_ISSOCK(os.stat(self.instance_socket(first.home)).st_mode))
            self.assertEqual(stat.S_IMODE(os.stat(self.instance_socket(first.home)).st_mode) & 0o077, 0)
            main.call("plugin:window|hide", {"label": "main"})
            wid = window_id("Parlandrix", first.process.pid)
            wait_until(lambda: window_info(wid)["Map State"] != "IsViewable", what="main hidden")
            second = AppProcess(ARGS.app, home=first.home)
            try:
                self.assertEqual(second.wait(timeout=30), 0)
                self.assertEqual(program_lines(second.stderr()), [])
            finally:
                second.stop()
            wait_until(lambda: window_info(wid)["Map State"] == "IsViewable", what="main shown by the second start")
            self.assertIsNone(first.process.poll())
        finally:
            first.stop()
            tray.stop()

    def test_the_socket_of_a_crashed_instance_does_not_block_the_next_start(self):
        tray = Tray()
        home = tempfile.mkdtemp(prefix="parlandrix-app-")
        try:
            crashed = AppProcess(ARGS.app, home=home)
            crashed.main()
            os.killpg(crashed.process.pid, signal.SIGKILL)
            crashed.stop()
            self.assertTrue(os.path.exists(self.instance_socket(home)), "the crash left its socket behind")
            again = AppProcess(ARGS.app, home=home)
            try:
                self.assertEqual(again.main().call("has_api_key"), (True, False))
                self.assertIsNone(again.process.poll())
            finally:
                again.stop()
        finally:
            tray.stop()
            shutil.rmtree(home, ignore_errors=True)


class WithoutATrayHost(unittest.TestCase):
    def test_it_says_once_that_there_is_no_tray_and_closing_the_control_window_ends_it(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        app = AppProcess(ARGS.app)
        try:
            main_page = app.main()
            wait_until(lambda: "no notification-area host" in app.stderr(), what="the note on stderr")
            self.assertEqual(program_lines(app.stderr()), [
                "Parlandrix: no notification-area host is running, so there is no tray icon; closing the control "
                "window ends the program."])
            # Under a window manager too, the overlay stays off the taskbar and the pager.
            main_page.call("plugin:window|show", {"label": "overlay"})
            overlay = window_id("Parlandrix Overlay", app.process.pid)
            wait_until(lambda: "_NET_WM_STATE_SKIP_TASKBAR" in xprop(overlay, "_NET_WM_STATE"), what="skip taskbar")
            self.assertIn("_NET_WM_STATE_SKIP_PAGER", xprop(overlay, "_NET_WM_STATE"))
            main = window_id("Parlandrix", app.process.pid)
            run("xdotool", "windowactivate", "--sync", main, "key", "alt+F4")
            self.assertEqual(app.wait(timeout=15), 0)
        finally:
            app.stop()
            wm.terminate()
            wm.wait()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--generated", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
