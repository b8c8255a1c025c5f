// The page's one road to the native half: calls, events, windows, monitors and the store.

/** The object that the shell publishes on its web channel under the name "bridge". */
export interface BridgeObject {
  invoke(callId: number, command: string, argsJson: string): void;
  replied: { connect(callback: (callId: number, ok: boolean, payload: string) => void): void };
  eventArrived: {
    connect(callback: (handlerId: number, event: string, payloadJson: string) => void): void;
  };
}

type ChannelConstructor = new (
  transport: unknown,
  ready: (channel: { objects: Record<string, unknown> }) => void,
) => unknown;

declare global {
  interface Window {
    __PARLANDRIX__?: { label?: unknown; screenCapture?: unknown; restarted?: unknown };
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: ChannelConstructor;
  }
}

export const BRIDGE_UNAVAILABLE = 'The native bridge is not available.';

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

let bridgePromise: Promise<BridgeObject> | undefined;
let nextCallId = 1;
let nextHandlerId = 1;
const pendingCalls = new Map<number, PendingCall>();
const eventHandlers = new Map<number, (payload: unknown) => void>();

function parseJson(text: string): unknown {
  return text === '' ? null : JSON.parse(text);
}

function onReplied(callId: number, ok: boolean, payload: string): void {
  const call = pendingCalls.get(callId);
  if (!call) return;
  pendingCalls.delete(callId);
  if (!ok) {
    call.reject(String(payload));
    return;
  }
  try {
    call.resolve(parseJson(payload));
  } catch (error) {
    call.reject(error instanceof Error ? error.message : String(error));
  }
}

function onEventArrived(handlerId: number, _event: string, payloadJson: string): void {
  const handler = eventHandlers.get(handlerId);
  if (!handler) return;
  let payload: unknown = null;
  try {
    payload = parseJson(payloadJson);
  } catch {
    payload = null;
  }
  try {
    handler(payload);
  } catch (error) {
    // One faulty handler must not keep the channel's other signals from arriving.
    console.error(error);
  }
}

function openBridge(): Promise<BridgeObject> {
  return new Promise<BridgeObject>((resolve, reject) => {
    const Channel = window.QWebChannel;
    const transport = window.qt?.webChannelTransport;
    if (typeof Channel !== 'function' || transport === undefined) {
      reject(BRIDGE_UNAVAILABLE);
      return;
    }
    new Channel(transport, (channel) => {
      const bridge = channel.objects.bridge as BridgeObject | undefined;
      if (!bridge) {
        reject(BRIDGE_UNAVAILABLE);
        return;
      }
      bridge.replied.connect(onReplied);
      bridge.eventArrived.connect(onEventArrived);
      resolve(bridge);
    });
  });
}

function connectBridge(): Promise<BridgeObject> {
  bridgePromise ??= openBridge();
  return bridgePromise;
}

/** One call of a command or framework operation; rejects with the native half's error text. */
export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const bridge = await connectBridge();
  const argsJson = JSON.stringify(args);
  const callId = nextCallId++;
  return new Promise<T>((resolve, reject) => {
    pendingCalls.set(callId, { resolve: resolve as (value: unknown) => void, reject });
    try {
      bridge.invoke(callId, command, argsJson);
    } catch (error) {
      pendingCalls.delete(callId);
      reject(error instanceof Error ? error.message : String(error));
    }
  });
}

/** Ends a subscription; safe to call at any time, also before its registration has completed. */
export type Release = () => void;

/**
 * Subscribes to an event sent to any target. No event reaches the handler after the release,
 * and a registration that completes after the release is undone at once.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Release {
  const handlerId = nextHandlerId++;
  let released = false;
  eventHandlers.set(handlerId, (payload) => {
    if (!released) handler(payload as T);
  });
  const registration = invoke<number>('plugin:event|listen', { event, handler: handlerId });
  registration.catch(() => eventHandlers.delete(handlerId));
  return () => {
    if (released) return;
    released = true;
    eventHandlers.delete(handlerId);
    registration
      .then((eventId) => invoke('plugin:event|unlisten', { event, eventId }))
      .catch(() => undefined);
  };
}

/** Sends an event to the windows of one label. */
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** A handle on one window of the application, addressed by its label. */
export class AppWindow {
  constructor(readonly label: string) {}

  async show(): Promise<void> {
    await invoke('plugin:window|show', { label: this.label });
  }

  async hide(): Promise<void> {
    await invoke('plugin:window|hide', { label: this.label });
  }

  async setPosition(value: PhysicalPosition): Promise<void> {
    await invoke('plugin:window|set_position', { label: this.label, value: { x: value.x, y: value.y } });
  }

  async setSize(value: PhysicalSize): Promise<void> {
    await invoke('plugin:window|set_size', {
      label: this.label,
      value: { width: value.width, height: value.height },
    });
  }

  async setIgnoreCursorEvents(value: boolean): Promise<void> {
    await invoke('plugin:window|set_ignore_cursor_events', { label: this.label, value });
  }

  async setAlwaysOnTop(value: boolean): Promise<void> {
    await invoke('plugin:window|set_always_on_top', { label: this.label, value });
  }

  /** The parts of the window that its page draws on, in physical pixels from its top-left corner. */
  async setShape(value: readonly PhysicalRect[]): Promise<void> {
    await invoke('plugin:window|set_shape', {
      label: this.label,
      value: value.map(({ x, y, width, height }) => ({ x, y, width, height })),
    });
  }
}

/** The label that the shell gave this page's window before any script ran. */
export function currentLabel(): string {
  const label = window.__PARLANDRIX__?.label;
  return typeof label === 'string' ? label : 'main';
}

/** False when the shell found a desktop whose screen the web view cannot capture (a Wayland session). */
export function screenCaptureAvailable(): boolean {
  return window.__PARLANDRIX__?.screenCapture !== 'needs-x11-session';
}

/** True when this page replaces one of the same window whose render process died. */
export function pageRestarted(): boolean {
  return window.__PARLANDRIX__?.restarted === true;
}

export function currentWindow(): AppWindow {
  return new AppWindow(currentLabel());
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invoke<unknown>('plugin:window|get_all_windows');
  if (!Array.isArray(labels)) return [];
  return labels.filter((label): label is string => typeof label === 'string').map((label) => new AppWindow(label));
}

export async function availableMonitors(): Promise<Monitor[]> {
  const monitors = await invoke<unknown>('plugin:window|available_monitors');
  return Array.isArray(monitors) ? (monitors as Monitor[]) : [];
}

export async function primaryMonitor(): Promise<Monitor | null> {
  const monitor = await invoke<Monitor | null>('plugin:window|primary_monitor');
  return monitor ?? null;
}

export interface StoreOptions {
  /** Milliseconds after a change at which the store writes its file by itself. */
  autoSave: number;
  /** The content of a store whose file does not exist yet. */
  defaults: Record<string, unknown>;
}

/** An opened key-value store file. */
export class Store {
  /**
   * `notice`: what the native half had to say when it opened the file: why it could not read it
   * (the defaults serve meanwhile), or where it kept a damaged one.
   */
  constructor(
    readonly rid: number,
    readonly notice: string | null = null,
  ) {}

  /** The key's value, or undefined when the store holds no such key. */
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const answer = await invoke<unknown>('plugin:store|get', { rid: this.rid, key });
    if (!Array.isArray(answer) || answer[1] !== true) return undefined;
    return answer[0] as T;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value });
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
}

export async function loadStore(path: string, options: StoreOptions): Promise<Store> {
  // With `notice` the answer is {rid, notice} instead of the bare id.
  const answer = await invoke<unknown>('plugin:store|load', {
    path,
    options: { autoSave: options.autoSave, defaults: options.defaults, notice: true },
  });
  if (typeof answer === 'number') return new Store(answer);
  const { rid, notice } = (answer ?? {}) as { rid?: unknown; notice?: unknown };
  return new Store(Number(rid), typeof notice === 'string' && notice !== '' ? notice : null);
}
