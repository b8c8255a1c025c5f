// The loading when the control window opens: settings, key state and monitors open it; the model list fills in after.
import { AppWindow, emitTo, pageRestarted } from '../platform/platform';
import { hasApiKey } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { loadMonitors } from '../shared/monitors';
import type { ModelInfo, MonitorOption } from '../shared/records';
import { loadSettings, loadSettingsNotice } from '../shared/settings';
import { nextPhase } from './capturePhase';
import type { ControlStore } from './controlStore';

/** The status of a control window whose page died and was loaded again: any capture it held has ended. */
export const WINDOW_RESTARTED = 'The window was restarted';

// The dead page's capture is gone with it; its boxes must not stay over the screen or come back at the next show.
async function clearDeadCapturesOverlay(): Promise<void> {
  await emitTo(OVERLAY_LABEL, EVENTS.clearBoxes).catch(() => undefined);
  await new AppWindow(OVERLAY_LABEL).hide().catch(() => undefined);
}

/** Ends once the window has opened (or failed to) and the model list has come in or failed. */
export async function loadControlWindow(
  store: ControlStore,
  refreshModels: () => Promise<ModelInfo[]>,
  keepMonitors: (options: MonitorOption[]) => void = (monitorOptions) => store.set({ monitorOptions }),
): Promise<void> {
  // What the loading left in the status, once it is done; a failed loading leaves its own failure.
  let loaded: { statusText: string; outranksList: boolean } | null = null;
  const restarted = pageRestarted();
  if (restarted) void clearDeadCapturesOverlay();
  let listFailure: string | null = null;
  const showListFailure = () => {
    if (loaded === null || listFailure === null || loaded.outranksList) return;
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
    // The settings could not be read: why, and where a damaged file went, outrank a missing list;
    // a restart outranks both (the notice was shown when the window first opened).
    if (restarted) store.set({ statusText: WINDOW_RESTARTED });
    else if (notice !== null) store.set({ statusText: notice });
    loaded = { statusText: store.state.statusText, outranksList: restarted || notice !== null };
    showListFailure();
  } catch (failure) {
    store.set({ phase: nextPhase(store.state.phase, 'fail'), statusText: errorText(failure) });
    return;
  }
  // The window is open by now; the loading as a whole ends with the list.
  await list;
}
