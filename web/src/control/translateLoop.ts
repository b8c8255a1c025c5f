// The loop that asks for a translation of the latest frame, one request at a time, while the overlay is shown.
import { emitTo } from '../platform/platform';
import { translateFrame } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { nextFallbackModel } from '../shared/models';
import { parseItems } from '../shared/replyParser';
import { clampRefreshMs } from '../shared/settings';
import type { StreamSession } from '../shared/records';
import type { StateHost } from './controlState';
import { StaleStep, type Generation } from './generation';

/** The capture whose loop this is: its writes end with it. */
export interface LoopHost extends StateHost {
  /** The translate-request generation: a pause moves it on, so a reply under way is stale, and cancels the timer. */
  readonly requests: Generation;
  /** The overlay was last shown and nothing has paused the loop since. */
  readonly loopActive: boolean;
  inFlight: boolean;
  /** The stream session the capture holds, if any. */
  readonly session: StreamSession | null;
  /** The model that the following requests name, after a 503. */
  useModel(modelId: string): void;
}

export function scheduleTranslate(host: LoopHost, delayMs = 0): void {
  host.requests.startTimer('translateTimer', () => void translateOnce(host), delayMs);
}

function regionsText(count: number): string {
  if (count === 0) return 'Watching';
  return `Translated ${count} region${count === 1 ? '' : 's'}`;
}

export async function translateOnce(host: LoopHost): Promise<void> {
  const settings = host.state.currentSettings;
  const session = host.session;
  if (!host.loopActive || host.inFlight || !settings || !session) return;

  host.inFlight = true;
  try {
    const reply = await host.requests.step(translateFrame(session.streamId, session.modelId, settings.targetLanguage));
    const items = parseItems(reply);
    // A pause during the send has cleared the overlay after these items; its state wins.
    await host.requests.step(emitTo(OVERLAY_LABEL, EVENTS.updateBoxes, items));
    host.set({ regionCount: items.length, statusText: regionsText(items.length) });
  } catch (failure) {
    if (failure instanceof StaleStep) return;
    const text = errorText(failure);
    if (!text.includes('503')) {
      host.set({ statusText: text });
      return;
    }
    const next = nextFallbackModel(host.state.models, session.modelId);
    if (next && host.session) {
      host.useModel(next);
      host.set({ statusText: `Model fallback: ${next}` });
    } else {
      host.set({ statusText: 'Model busy; retrying' });
    }
  } finally {
    // Also for a stale reply: the loop shown again since waits for it, and its capture's next cycle follows.
    host.inFlight = false;
    const current = host.state.currentSettings;
    if (host.loopActive && current) scheduleTranslate(host, clampRefreshMs(current.refreshMs));
  }
}

export async function clearOverlayBoxes(host: StateHost): Promise<void> {
  host.set({ regionCount: 0 });
  await emitTo(OVERLAY_LABEL, EVENTS.clearBoxes);
}

/** Stops the loop; a request under way ends normally and its reply is dropped. */
export async function pauseLoop(host: LoopHost): Promise<void> {
  host.requests.next();
  await clearOverlayBoxes(host);
}
