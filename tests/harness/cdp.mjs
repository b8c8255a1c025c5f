// A small client of the engine's remote debugging protocol, one connection per page. The engine's
// browser target lacks the context management that larger tools expect, so the pages are driven directly.
import { writeFileSync } from 'node:fs';
import { sleep, waitFor } from './wait.mjs';

// A bridge client of the test's own, installed once per page: its calls and the events it hears.
const BRIDGE_CLIENT = async () => {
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
    let opened;
    const ready = new Promise((resolve) => {
      opened = resolve;
    });
    new QWebChannel(transport, (channel) => opened(channel.objects.bridge));
    // The channel took the transport's handler as it was made: the page hears every message from now on
    // too, also the answers to its own calls that come while this channel opens (a page still loading).
    const ours = transport.onmessage;
    transport.onmessage = (message) => {
      for (const handler of [ours, pageHandler]) {
        if (typeof handler !== 'function') continue;
        try {
          handler(message);
        } catch {
          // A response to the other channel's own request.
        }
      }
    };
    const bridge = await ready;
    // Every answer is kept by its call's id, so a test can send now and look later.
    const t = { bridge, next: 900000, pending: new Map(), answers: new Map(), events: [] };
    bridge.replied.connect((callId, ok, payload) => {
      t.answers.set(callId, { ok, payload, at: Date.now() });
      const resolve = t.pending.get(callId);
      if (resolve) {
        t.pending.delete(callId);
        resolve({ ok, payload });
      }
    });
    bridge.eventArrived.connect((handler, event, payload) => t.events.push({ handler, event, payload: JSON.parse(payload) }));
    // The arguments as the bridge's own text, for input that JSON.stringify cannot write.
    t.sendText = (command, argsText) => {
      const id = ++t.next;
      bridge.invoke(id, command, argsText);
      return id;
    };
    t.send = (command, args) => t.sendText(command, JSON.stringify(args ?? {}));
    t.callText = (command, argsText) => new Promise((resolve) => t.pending.set(t.sendText(command, argsText), resolve));
    t.call = (command, args) => new Promise((resolve) => t.pending.set(t.send(command, args), resolve));
    window.__test = t;
  }
  return window.__PARLANDRIX__.label;
};

export class CdpPage {
  constructor(target, socket) {
    this.target = target;
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    socket.addEventListener('message', (event) => {
      const message = JSON.parse(event.data);
      const waiter = message.id === undefined ? null : this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
    });
    socket.addEventListener('close', () => {
      for (const waiter of this.pending.values()) waiter.reject(new Error('the page connection closed'));
      this.pending.clear();
    });
  }

  static async open(target) {
    const socket = new WebSocket(target.webSocketDebuggerUrl);
    await new Promise((resolve, reject) => {
      socket.addEventListener('open', resolve, { once: true });
      socket.addEventListener('error', () => reject(new Error(`cannot reach the page ${target.url}`)), { once: true });
    });
    return new CdpPage(target, socket);
  }

  send(method, params = {}, timeoutMs = 15000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method} got no answer from the page in ${timeoutMs} ms`));
      }, timeoutMs);
      const settle = (fn) => (value) => {
        clearTimeout(timer);
        fn(value);
      };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject), method });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // `fn` is a function run with `arg` in the page, or an expression's text.
  async evaluate(fn, arg, timeoutMs) {
    const result = await this.send('Runtime.evaluate', {
      expression: typeof fn === 'string' ? fn : `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`,
      awaitPromise: true,
      returnByValue: true,
    }, timeoutMs);
    if (result.exceptionDetails) throw new Error(`in the page: ${result.exceptionDetails.exception?.description ?? result.exceptionDetails.text}`);
    return result.result.value;
  }

  waitForSelector(selector, { timeout = 20000 } = {}) {
    return waitFor(`${selector} in the page`, () => this.evaluate((s) => document.querySelector(s) !== null, selector), { timeoutMs: timeout });
  }

  async centre(selector) {
    await this.waitForSelector(selector);
    return this.evaluate((s) => {
      const el = document.querySelector(s);
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2, disabled: el.disabled === true };
    }, selector);
  }

  // A real pointer click at the element's centre, as a user's.
  async click(selector) {
    const { x, y, disabled } = await this.centre(selector);
    if (disabled) throw new Error(`${selector} is disabled`);
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
  }

  // Selects the field's text and types over it.
  async fill(selector, text) {
    await this.click(selector);
    await this.evaluate((s) => document.querySelector(s).select(), selector);
    await this.send('Input.insertText', { text });
    await sleep(50);
  }

  isEnabled(selector) {
    return this.evaluate((s) => {
      const el = document.querySelector(s);
      return el !== null && !el.disabled;
    }, selector);
  }

  inputValue(selector) {
    return this.evaluate((s) => document.querySelector(s).value, selector);
  }

  textContent(selector) {
    return this.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  }

  content() {
    return this.evaluate(() => document.documentElement.outerHTML);
  }

  async screenshot({ path }) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path, Buffer.from(data, 'base64'));
  }

  // The target can be listed before its document has its injected scripts, so the install is retried.
  async installBridgeClient() {
    this.label = await waitFor(`the bridge in ${this.target.url}`, () => this.evaluate(BRIDGE_CLIENT), { timeoutMs: 20000, intervalMs: 200 });
    return this.label;
  }

  // Invokes a command through the bridge: [ok, payload], a successful payload parsed.
  async call(command, args = {}) {
    const { ok, payload } = await this.evaluate(([c, a]) => window.__test.call(c, a), [command, args]);
    return [ok, ok ? JSON.parse(payload) : payload];
  }

  async events(name) {
    const events = await this.evaluate(() => window.__test.events);
    return events.filter((e) => name === undefined || e.event === name);
  }

  close() {
    this.socket.close();
  }
}

export async function pageTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!res.ok) throw new Error(`the debugging port answered ${res.status}`);
  return (await res.json()).filter((t) => t.type === 'page' && t.webSocketDebuggerUrl);
}

// Each window's page by its label, once every one of `labels` is there.
export function openPages(port, labels, timeoutMs = 30000) {
  return waitFor(`the pages of ${labels.join(', ')}`, async () => {
    const found = {};
    for (const target of await pageTargets(port)) {
      const page = await CdpPage.open(target);
      // A page whose render process was just replaced may not answer its first look: ask again soon.
      const label = await page.evaluate(() => window.__PARLANDRIX__?.label, undefined, 3000).catch(() => undefined);
      if (label && !found[label]) found[label] = page;
      else page.close();
    }
    if (labels.every((l) => found[l])) return found;
    for (const page of Object.values(found)) page.close();
    return null;
  }, { timeoutMs, intervalMs: 300 });
}
