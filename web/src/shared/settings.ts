// The settings record, its normal form, and the store file that keeps it.
import { loadStore, type Store, type StoreOptions } from '../platform/platform';

export type CaptureQuality = 'fast' | 'balanced' | 'sharp';

export interface Settings {
  targetLanguage: string;
  /** Stored and written back only; the hotkey in force is fixed natively. */
  hotkey: string;
  refreshMs: number;
  /** A `CaptureQuality`; any other value acts as "fast". */
  captureQuality: string;
  /** "primary" or a monitor's index as decimal text. */
  overlayMonitorId: string;
  /** "" means automatic. */
  modelPreference: string;
  /** Keys this version does not know are carried along and written back. */
  [key: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  targetLanguage: 'English',
  hotkey: 'Ctrl+Alt+O',
  refreshMs: 1000,
  captureQuality: 'fast',
  overlayMonitorId: 'primary',
  modelPreference: '',
});

export const SETTINGS_FILE = 'settings.json';
export const SETTINGS_KEY = 'settings';
export const AUTO_SAVE_MS = 250;

export const MIN_REFRESH_MS = 600;
export const MAX_REFRESH_MS = 5000;
export const FALLBACK_REFRESH_MS = 1000;

/** The refresh interval in effect for any value a control or the store may hold. */
export function clampRefreshMs(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return FALLBACK_REFRESH_MS;
  return Math.min(MAX_REFRESH_MS, Math.max(MIN_REFRESH_MS, Math.round(value)));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function normalizeSettings(value?: unknown): Settings {
  if (!isRecord(value)) return { ...DEFAULT_SETTINGS };
  return { ...DEFAULT_SETTINGS, ...value, refreshMs: clampRefreshMs(value.refreshMs) };
}

/** A store file opened at its first use; every later use waits for that one opening, failed or not. */
export interface LazyStore {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
  /** What the opening had to say: why the file could not be read, or where a damaged one went. */
  notice(): Promise<string | null>;
}

export function createLazyStore(path: string, options: StoreOptions): LazyStore {
  let opening: Promise<Store> | undefined;
  const open = () => {
    opening ??= loadStore(path, options);
    return opening;
  };
  return {
    get: async (key) => (await open()).get(key),
    set: async (key, value) => (await open()).set(key, value),
    save: async () => (await open()).save(),
    notice: async () => (await open()).notice,
  };
}

export const settingsStore: LazyStore = createLazyStore(SETTINGS_FILE, {
  autoSave: AUTO_SAVE_MS,
  defaults: { [SETTINGS_KEY]: { ...DEFAULT_SETTINGS } },
});

export async function loadSettings(store: LazyStore = settingsStore): Promise<Settings> {
  return normalizeSettings(await store.get(SETTINGS_KEY));
}

export async function saveSettings(settings: Settings, store: LazyStore = settingsStore): Promise<void> {
  await store.set(SETTINGS_KEY, normalizeSettings(settings));
  await store.save();
}

/** The status when the stored settings could not be read and the defaults serve instead. */
export function settingsNoticeText(notice: string): string {
  // The outcome first: the status pill shows one line, and the whole text is its tooltip.
  return `Defaults loaded, the settings could not be read: ${notice}`;
}

export const SAVE_FAILED_PREFIX = "Couldn't save the settings: ";
export const SETTINGS_SAVED = 'Settings saved';

/** Why the stored settings are what they are, when the store had something to say; else null. */
export async function loadSettingsNotice(store: LazyStore = settingsStore): Promise<string | null> {
  const notice = await store.notice();
  return notice === null ? null : settingsNoticeText(notice);
}
