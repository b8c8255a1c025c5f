// The settings in use: changed by the controls at once, and stored normalised without waiting.
import { errorText } from '../shared/errorText';
import { SAVE_FAILED_PREFIX, SETTINGS_SAVED, saveSettings, type Settings } from '../shared/settings';
import type { ControlStore } from './controlStore';

export function applySettings(store: ControlStore, settings: Settings): void {
  store.set({ currentSettings: settings });
  // The settings in use keep the new value for this run even when the file cannot be written; the
  // status says so, since the next start would show the old value.
  void saveSettings(settings).then(
    () => {
      // A save that works again takes back what a failed one said.
      if (store.state.statusText.startsWith(SAVE_FAILED_PREFIX)) store.set({ statusText: SETTINGS_SAVED });
    },
    (failure: unknown) => store.set({ statusText: SAVE_FAILED_PREFIX + errorText(failure) }),
  );
}

/** One key set to the value as the control gives it; nothing before the settings are loaded. */
export function setSetting(store: ControlStore, key: keyof Settings & string, value: unknown): void {
  const settings = store.state.currentSettings;
  if (settings) applySettings(store, { ...settings, [key]: value });
}
