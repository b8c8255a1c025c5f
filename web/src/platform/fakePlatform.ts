// A stand-in for the native half behind the page's web channel, for tests and page previews:
// the real platform module runs unchanged on top of it.
import type { BridgeObject, Monitor } from './platform';

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeEmit {
  target: string;
  event: string;
  payload: unknown;
}

export interface FakeOptions {
  label?: string;
  windows?: string[];
  monitors?: Monitor[];
  /** The primary monitor; when left out, the first of `monitors`. */
  primary?: Monitor | null;
  /** Store files as the native half would find them on disk, by path. */
  files?: Record<string, Record<string, unknown>>;
  /** What the native half says when it opens a store file, by path (a file it could not read). */
  storeNotices?: Record<string, string>;
}

type Replied = (callId: number, ok: boolean, payload: string) => void;
type EventArrived = (handlerId: number, event: string, payloadJson: string) => void;

// Store ids outlive one fake, as the page keeps an opened store for its whole life.
const storeRegistry = new Map<number, { path: string; defaults: Record<string, unknown> }>();
const storeIdByPath = new Map<string, number>();

let active: FakeNative | undefined;
const repliedCallbacks: Replied[] = [];
const eventCallbacks: EventArrived[] = [];

const sharedBridge: BridgeObject = {
  invoke(callId, command, argsJson) {
    if (!active) throw new Error('No fake native half is installed.');
    active.receive(callId, command, argsJson);
  },
  replied: { connect: (callback) => void repliedCallbacks.push(callback) },
  eventArrived: { connect: (callback) => void eventCallbacks.push(callback) },
};

class FakeChannel {
  constructor(_transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
    queueMicrotask(() => ready({ objects: { bridge: sharedBridge } }));
  }
}

function clone<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return JSON.stringify(failure);
}

export function makeMonitor(
  name: string | null,
  x: number,
  y: number,
  width: number,
  height: number,
  scaleFactor = 1,
): Monitor {
  return {
    name,
    scaleFactor,
    position: { x, y },
    size: { width, height },
    workArea: { position: { x, y }, size: { width, height: height - 40 } },
  };
}

export class FakeNative {
  readonly label: string;
  readonly calls: FakeCall[] = [];
  readonly emitted: FakeEmit[] = [];
  windows: string[];
  monitors: Monitor[];
  primary: Monitor | null | undefined;
  /** The monitor the last set_capture_monitor named. */
  captureMonitor: string | null = null;
  /** The store files as last written by a save. */
  readonly files = new Map<string, Record<string, unknown>>();
  private readonly storeContents = new Map<string, Record<string, unknown>>();
  private readonly storeNotices: Record<string, string>;
  private readonly handlers = new Map<string, FakeHandler>();
  private readonly listeners = new Map<number, string>();
  private readonly observers: ((call: FakeCall) => void)[] = [];

  constructor(options: FakeOptions = {}) {
    this.label = options.label ?? 'main';
    this.windows = options.windows ?? ['main', 'overlay'];
    this.monitors = options.monitors ?? [makeMonitor('Built-in', 0, 0, 1920, 1080)];
    this.primary = options.primary;
    this.storeNotices = options.storeNotices ?? {};
    for (const [path, content] of Object.entries(options.files ?? {})) {
      this.files.set(path, clone(content));
    }
  }

  /** Answers a command or framework operation; a handler that throws or rejects fails the call. */
  on(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** Sees every call as it arrives, to put it in order with what other fakes record. */
  observe(observer: (call: FakeCall) => void): this {
    this.observers.push(observer);
    return this;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  commandsCalled(): string[] {
    return this.calls.map((call) => call.command);
  }

  emitsOf(event: string): unknown[] {
    return this.emitted.filter((emit) => emit.event === event).map((emit) => emit.payload);
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((name) => name === event).length;
  }

  /** Sends an event to this page, as the native half or another window would. */
  emit(event: string, payload: unknown = null): void {
    for (const [handlerId, name] of [...this.listeners]) {
      if (name !== event) continue;
      for (const callback of eventCallbacks) callback(handlerId, event, JSON.stringify(payload ?? null));
    }
  }

  /** The content of an opened store, by path. */
  storeContent(path: string): Record<string, unknown> | undefined {
    return this.storeContents.get(path);
  }

  receive(callId: number, command: string, argsJson: string): void {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    this.calls.push({ command, args });
    for (const observer of this.observers) observer({ command, args });
    let outcome: Promise<unknown>;
    try {
      const handler = this.handlers.get(command);
      outcome = Promise.resolve(handler ? handler(args) : this.builtIn(command, args));
    } catch (failure) {
      outcome = Promise.reject(failure);
    }
    outcome.then(
      (value) => {
        const payload = JSON.stringify(value ?? null);
        for (const callback of repliedCallbacks) callback(callId, true, payload);
      },
      (failure) => {
        for (const callback of repliedCallbacks) callback(callId, false, failureText(failure));
      },
    );
  }

  private storeOf(rid: unknown): Record<string, unknown> {
    const entry = storeRegistry.get(Number(rid));
    if (!entry) throw 'Store not found';
    let content = this.storeContents.get(entry.path);
    if (!content) {
      content = clone(this.files.get(entry.path) ?? entry.defaults);
      this.storeContents.set(entry.path, content);
    }
    return content;
  }

  private builtIn(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case 'plugin:event|listen':
        this.listeners.set(Number(args.handler), String(args.event));
        return args.handler;
      case 'plugin:event|unlisten':
        this.listeners.delete(Number(args.eventId));
        return null;
      case 'plugin:event|emit':
        this.emitted.push({ target: '*', event: String(args.event), payload: args.payload });
        this.emit(String(args.event), args.payload);
        return null;
      case 'plugin:event|emit_to':
        this.emitted.push({ target: String(args.target), event: String(args.event), payload: args.payload });
        if (args.target === this.label) this.emit(String(args.event), args.payload);
        return null;
      case 'plugin:window|get_all_windows':
        return this.windows;
      case 'plugin:window|available_monitors':
        return this.monitors;
      case 'plugin:window|primary_monitor':
        return this.primary === undefined ? (this.monitors[0] ?? null) : this.primary;
      case 'set_capture_monitor':
        this.captureMonitor = String(args.name);
        return null;
      case 'plugin:window|show':
      case 'plugin:window|hide':
      case 'plugin:window|set_position':
      case 'plugin:window|set_size':
      case 'plugin:window|set_ignore_cursor_events':
      case 'plugin:window|set_always_on_top':
      case 'plugin:window|set_shape':
        return null;
      case 'plugin:store|load': {
        const path = String(args.path);
        const options = (args.options ?? {}) as { defaults?: Record<string, unknown>; notice?: boolean };
        let rid = storeIdByPath.get(path);
        if (rid === undefined) {
          rid = storeRegistry.size + 1;
          storeIdByPath.set(path, rid);
        }
        storeRegistry.set(rid, { path, defaults: clone(options.defaults ?? {}) });
        this.storeContents.delete(path);
        this.storeOf(rid);
        return options.notice === true ? { rid, notice: this.storeNotices[path] ?? null } : rid;
      }
      case 'plugin:store|get': {
        const content = this.storeOf(args.rid);
        const key = String(args.key);
        return Object.prototype.hasOwnProperty.call(content, key) ? [content[key], true] : [null, false];
      }
      case 'plugin:store|set':
        this.storeOf(args.rid)[String(args.key)] = clone(args.value);
        return null;
      case 'plugin:store|save': {
        const entry = storeRegistry.get(Number(args.rid));
        if (!entry) throw 'Store not found';
        this.files.set(entry.path, clone(this.storeOf(args.rid)));
        return null;
      }
      default:
        throw `Command ${command} not found`;
    }
  }
}

/** Puts a new fake native half behind the page's bridge and gives this page its window label. */
export function installFakePlatform(options: FakeOptions = {}): FakeNative {
  const fake = new FakeNative(options);
  active = fake;
  window.__PARLANDRIX__ = { label: fake.label };
  window.qt = { webChannelTransport: {} };
  window.QWebChannel = FakeChannel;
  return fake;
}
