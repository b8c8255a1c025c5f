// The loading when the control window opens: settings, key state, model list and monitors, all four together.
import { hasApiKey } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { loadMonitors } from '../shared/monitors';
import type { ModelInfo } from '../shared/records';
import { loadSettings } from '../shared/settings';
import { nextPhase } from './capturePhase';
import type { ControlStore } from './controlStore';

export async function loadControlWindow(store: ControlStore, refreshModels: () => Promise<ModelInfo[]>): Promise<void> {
  const listFailures: unknown[] = [];
  try {
    const [settings, apiKeySaved, models] = await Promise.all([
      loadSettings(),
      hasApiKey(),
      // The window opens without a model list; a start asks for it again.
      refreshModels().catch((failure: unknown) => {
        listFailures.push(failure);
        return store.state.models;
      }),
      loadMonitors((monitorOptions) => store.set({ monitorOptions })),
    ]);
    store.set({ currentSettings: settings, apiKeySaved: apiKeySaved === true, models });
    if (listFailures.length > 0) store.set({ statusText: errorText(listFailures[0]) });
  } catch (failure) {
    store.set({ phase: nextPhase(store.state.phase, 'fail'), statusText: errorText(failure) });
  }
}
