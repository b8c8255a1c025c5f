// The loop that asks for a translation of the latest frame, one request at a time, while the overlay is shown.
import { emitTo } from '../platform/platform';
import { translateFrame } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { nextFallbackModel } from '../shared/models';
import { parseItems } from '../shared/replyParser';
import { clampRefreshMs } from '../shared/settings';
import type { StateHost, TimerHost } from './controlState';

/** A reply is stale once a pause has moved the current request id past its own. */
export function isStale(requestId: number, currentRequestId: number): boolean {
  return requestId !== currentRequestId;
}

export function scheduleTranslate(host: TimerHost, delayMs = 0): void {
  host.startTimer('translateTimer', () => void translateOnce(host), delayMs);
}

function regionsText(count: number): string {
  if (count === 0) return 'Watching';
  return `Translated ${count} region${count === 1 ? '' : 's'}`;
}

export async function translateOnce(host: TimerHost): Promise<void> {
  const settings = host.state.currentSettings;
  const session = host.state.session;
  if (!host.state.loopActive || host.state.inFlight || !settings || !session) return;

  const requestId = host.state.requestCounter + 1;
  host.set({ inFlight: true, requestCounter: requestId, currentRequestId: requestId });
  try {
    const reply = await translateFrame(session.streamId, session.modelId, settings.targetLanguage);
    if (isStale(requestId, host.state.currentRequestId)) return;
    const items = parseItems(reply);
    await emitTo(OVERLAY_LABEL, EVENTS.updateBoxes, items);
    // A pause during the send has cleared the overlay after these items; its state wins.
    if (isStale(requestId, host.state.currentRequestId)) return;
    host.set({ boxes: items, statusText: regionsText(items.length) });
  } catch (failure) {
    if (isStale(requestId, host.state.currentRequestId)) return;
    const text = errorText(failure);
    if (!text.includes('503')) {
      host.set({ statusText: text });
      return;
    }
    const next = nextFallbackModel(host.state.models, session.modelId);
    const held = host.state.session;
    if (next && held && held.streamId === session.streamId) {
      host.set({ session: { ...held, modelId: next }, statusText: `Model fallback: ${next}` });
    } else {
      host.set({ statusText: 'Model busy; retrying' });
    }
  } finally {
    // The host is the request's own capture: once a stop has let go of the request, this changes nothing.
    host.set({ inFlight: false });
    const current = host.state.currentSettings;
    if (host.state.loopActive && current) scheduleTranslate(host, clampRefreshMs(current.refreshMs));
  }
}

export async function clearOverlayBoxes(host: StateHost): Promise<void> {
  host.set({ boxes: [] });
  await emitTo(OVERLAY_LABEL, EVENTS.clearBoxes);
}

/** Stops the loop; a request under way ends normally and its reply is dropped. */
export async function pauseLoop(host: StateHost): Promise<void> {
  host.set({ loopActive: false, currentRequestId: host.state.currentRequestId + 1 });
  host.clearTimer('translateTimer');
  await clearOverlayBoxes(host);
}

/**
 * Lets go of a request still under way when its capture ends: the service may never answer it (requests have no
 * time-out), and it must not keep the next capture's loop waiting. Its reply is stale and changes nothing.
 */
export function releaseLoopRequest(host: StateHost): void {
  host.set({ inFlight: false });
}
