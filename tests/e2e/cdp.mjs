// A small client of the engine's remote debugging protocol, one connection per page. The engine's
// browser target lacks the context management that larger tools expect, so the pages are driven directly.
import { writeFileSync } from 'node:fs';
import { sleep, waitFor } from './bed.mjs';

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

  async evaluate(fn, arg) {
    const result = await this.send('Runtime.evaluate', {
      expression: `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`,
      awaitPromise: true,
      returnByValue: true,
    });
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

  close() {
    this.socket.close();
  }
}

export async function pageTargets(port) {
  const res = await fetch(`http://127.0.0.1:${port}/json/list`);
  if (!res.ok) throw new Error(`the debugging port answered ${res.status}`);
  return (await res.json()).filter((t) => t.type === 'page' && t.webSocketDebuggerUrl);
}
