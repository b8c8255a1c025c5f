// The settings in use: changed by the controls at once, and stored normalised without waiting.
import { saveSettings, type Settings } from '../shared/settings';
import type { ControlStore } from './controlStore';

export function applySettings(store: ControlStore, settings: Settings): void {
  store.set({ currentSettings: settings });
  // The settings in use keep the new value even when the file cannot be written.
  void saveSettings(settings).catch(() => undefined);
}

/** One key set to the value as the control gives it; nothing before the settings are loaded. */
export function setSetting(store: ControlStore, key: keyof Settings & string, value: unknown): void {
  const settings = store.state.currentSettings;
  if (settings) applySettings(store, { ...settings, [key]: value });
}
