// The loading when the control window opens: settings, key state and monitors open it; the model list fills in after.
import { hasApiKey } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { loadMonitors } from '../shared/monitors';
import type { ModelInfo, MonitorOption } from '../shared/records';
import { loadSettings, loadSettingsNotice } from '../shared/settings';
import { nextPhase } from './capturePhase';
import type { ControlStore } from './controlStore';

/** Ends once the window has opened (or failed to) and the model list has come in or failed. */
export async function loadControlWindow(
  store: ControlStore,
  refreshModels: () => Promise<ModelInfo[]>,
  keepMonitors: (options: MonitorOption[]) => void = (monitorOptions) => store.set({ monitorOptions }),
): Promise<void> {
  // What the loading left in the status, once it is done; a failed loading leaves its own failure.
  let loaded: { statusText: string; notice: boolean } | null = null;
  let listFailure: string | null = null;
  const showListFailure = () => {
    if (loaded === null || listFailure === null || loaded.notice) return;
    // Only over what the loading left: a status that a flow has written since stays.
    if (store.state.statusText === loaded.statusText) store.set({ statusText: listFailure });
  };
  // A slow or held list must not keep the window on its boot screen; a start asks for it again.
  const list = refreshModels().then(
    (models) => store.set({ models }),
    (failure: unknown) => {
      listFailure = errorText(failure);
      showListFailure();
    },
  );
  try {
    const [settings, notice, apiKeySaved] = await Promise.all([
      loadSettings(),
      loadSettingsNotice(),
      hasApiKey(),
      loadMonitors(keepMonitors),
    ]);
    store.set({ currentSettings: settings, apiKeySaved: apiKeySaved === true });
    // The settings could not be read: why, and where a damaged file went, outrank a missing list.
    if (notice !== null) store.set({ statusText: notice });
    loaded = { statusText: store.state.statusText, notice: notice !== null };
    showListFailure();
  } catch (failure) {
    store.set({ phase: nextPhase(store.state.phase, 'fail'), statusText: errorText(failure) });
    return;
  }
  // The window is open by now; the loading as a whole ends with the list.
  await list;
}
