"""Starts the real program under the current X display and drives its pages over DevTools."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid

from cdp import CdpError, PageSession, wait_for_pages

MAIN_URL = "parlandrix://localhost/index.html"
OVERLAY_URL = "parlandrix://localhost/?window=overlay"

# Installs, once per page, a bridge client of the test's own: its calls and the events it hears.
BRIDGE_CLIENT = r"""
(async () => {
  if (document.readyState !== 'complete') {
    await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  }
  if (!window.__test) {
    const transport = qt.webChannelTransport;
    // Let the page open its own channel first, then hear the transport alongside it.
    for (let i = 0; i < 50 && typeof transport.onmessage !== 'function'; i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const pageHandler = transport.onmessage;
    const bridge = await new Promise((resolve) =>
      new QWebChannel(transport, (channel) => resolve(channel.objects.bridge)));
    const ours = transport.onmessage;
    transport.onmessage = (message) => {
      ours(message);
      if (typeof pageHandler === 'function') {
        try { pageHandler(message); } catch (error) { /* the page's own channel */ }
      }
    };
    const t = { bridge, next: 900000, pending: new Map(), events: [] };
    bridge.replied.connect((callId, ok, payload) => {
      const resolve = t.pending.get(callId);
      if (resolve) { t.pending.delete(callId); resolve({ ok, payload }); }
    });
    bridge.eventArrived.connect((handler, event, payload) =>
      t.events.push({ handler, event, payload: JSON.parse(payload) }));
    t.raw = (command, argsJson) => new Promise((resolve) => {
      const id = ++t.next;
      t.pending.set(id, resolve);
      bridge.invoke(id, command, argsJson);
    });
    t.call = (command, args) => t.raw(command, JSON.stringify(args === undefined ? {} : args));
    window.__test = t;
  }
  return window.__PARLANDRIX__.label;
})()
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True).stdout


class Page:
    def __init__(self, ws_url):
        self.session = PageSession(ws_url)
        # The target can be listed before its document has its injected scripts.
        deadline = time.monotonic() + 20
        while True:
            try:
                self.label = self.session.evaluate(BRIDGE_CLIENT)
                return
            except CdpError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def eval(self, expression):
        return self.session.evaluate(expression)

    def call(self, command, args=None):
        """Invokes through the bridge; returns (ok, payload) with a successful payload parsed."""
        answer = self.eval(f"window.__test.call({json.dumps(command)}, {json.dumps({} if args is None else args)})")
        payload = answer["payload"]
        return answer["ok"], json.loads(payload) if answer["ok"] else payload

    def events(self, name=None):
        events = self.eval("window.__test.events")
        return [e for e in events if name is None or e["event"] == name]

    def close(self):
        self.session.close()


class Tray:
    """Debian's trayer as the notification-area host at the screen's top right."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
             "--height", "24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=5)


def survivors(mark):
    """Processes whose environment carries this mark: what a test started and has not ended."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark.encode() in f.read().split(b"\0"):
                    with open(f"/proc/{entry}/comm") as c:
                        found.append((int(entry), c.read().strip()))
        except OSError:
            pass
    return found


def end_group(process, timeout=10):
    """Ends a process started in a session of its own, and everything left in that session."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class SessionBus:
    """A private session bus for one app, so that nobody autolaunches one that outlives the test."""

    def __init__(self, env):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")

    def stop(self):
        end_group(self.process, timeout=5)
        self.process.stdout.close()


class AppProcess:
    def __init__(self, binary, home=None, extra_env=None):
        self.port = free_port()
        self.home = home or tempfile.mkdtemp(prefix="parlandrix-app-")
        self.owns_home = home is None
        # Every process this app and its bus start carries the mark, so a test can look for survivors.
        self.mark = f"PARLANDRIX_TEST_MARK={uuid.uuid4()}"
        env = dict(os.environ)
        runtime_dir = os.path.join(self.home, "runtime")
        os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": runtime_dir,
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{self.port}",
            "PARLANDRIX_CREDENTIAL_STORE": "memory",
        })
        name, value = self.mark.split("=", 1)
        env[name] = value
        env.update(extra_env or {})
        self.bus = SessionBus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.env = env
        self.stderr_path = os.path.join(self.home, f"stderr-{self.port}.txt")
        self.stderr_file = open(self.stderr_path, "w")
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr_file,
                                        start_new_session=True)
        self.pages = {}

    def page(self, url):
        if url not in self.pages:
            found = wait_for_pages(self.port, [url])
            self.pages[url] = Page(found[url])
        return self.pages[url]

    def main(self):
        return self.page(MAIN_URL)

    def overlay(self):
        return self.page(OVERLAY_URL)

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path) as f:
            return f.read()

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)

    def stop(self):
        for page in self.pages.values():
            page.close()
        self.pages = {}
        end_group(self.process)
        self.bus.stop()
        self.stderr_file.close()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def survivors(self, timeout=5.0):
        """What this app or its bus started and is still running a while after stop()."""
        deadline = time.monotonic() + timeout
        while (left := survivors(self.mark)) and time.monotonic() < deadline:
            time.sleep(0.1)
        return left


def window_id(title, pid=None):
    """The X window of a top-level window with exactly this title."""
    deadline = time.monotonic() + 15
    while True:
        args = ["xdotool", "search"]
        if pid is not None:
            args += ["--all", "--pid", str(pid)]
        ids = run(*args, "--name", f"^{title}$", check=False).split()
        if ids:
            # The tray icon's window carries the product name too; the window is the largest.
            def area(wid):
                info = window_info(wid)
                return int(info.get("Width", 0)) * int(info.get("Height", 0))
            return max(ids, key=area)
        if time.monotonic() > deadline:
            raise AssertionError(f"no window titled {title!r}")
        time.sleep(0.1)


def window_info(wid):
    """Map state, width and height of an X window."""
    info = {}
    for line in run("xwininfo", "-id", wid).splitlines():
        line = line.strip()
        for key in ("Map State", "Width", "Height", "Absolute upper-left X", "Absolute upper-left Y"):
            if line.startswith(key + ":"):
                info[key] = line.split(":", 1)[1].strip()
    return info


def wait_until(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)
