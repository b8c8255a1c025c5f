// One capture, from its start to its stop. Every step it awaits checks the capture's own cancelled signal, and its
// writes and timers end with it, so nothing of an ended capture reaches a later one.
import { emitTo, type AppWindow } from '../platform/platform';
import { createStream, keepaliveStream } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { chooseModel } from '../shared/models';
import { mergeKeepalive, type ModelInfo, type SetBoundsPayload, type StreamSession } from '../shared/records';
import type { Settings } from '../shared/settings';
import type { CaptureDeps } from './captureDeps';
import { captureMonitorAtStart } from './captureMonitor';
import { captureConstraints, KEEPALIVE_INTERVAL_MS, nextPhase, WARM_TIMEOUT_MS, type PhaseEvent } from './capturePhase';
import type { ControlState, RoomLike, TimerHost, TimerId, TimerSlot } from './controlState';
import { loadLivekit } from './livekit';
import type { ControlStore } from './controlStore';
import { pauseLoop, scheduleTranslate } from './translateLoop';

export const NO_VIDEO_TRACK = 'No screen video track was created.';
export const SCREEN_TRACK_NAME = 'parlandrix-screen';

/** What a capture needs of the control window that runs it. */
export interface CaptureHost {
  readonly store: ControlStore;
  readonly deps: CaptureDeps;
  getOverlayWindow(): Promise<AppWindow | null>;
  refreshModels(): Promise<ModelInfo[]>;
  stopCapture(): Promise<void>;
  /** Work that needs the API key; clearing the key waits for it. */
  holdKey<T>(work: Promise<T>): Promise<T>;
  /** Deletes a stream; a failure's text goes to the status. */
  deleteStream(streamId: string): Promise<void>;
  /** After the stop of a start that failed: "error" and the failure's text. */
  startFailed(text: string): void;
}

export type OverlayWish = 'shown' | 'hidden';

/** The end of a step that finished after its capture did: the flow ends there, and its caller hears nothing. */
class CaptureEnded extends Error {
  constructor() {
    super('The capture has ended.');
  }
}

const ignore = () => undefined;

// The sharing can end between two steps of a start; read afresh at each.
const hasEnded = (track: MediaStreamTrack) => track.readyState === 'ended';

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

export class CaptureSession implements TimerHost {
  private readonly cancelled = new AbortController();
  private readonly timers = new Map<TimerSlot, TimerId>();
  // Shows and hides after the start run one after another, each on what the one before left.
  private queue: Promise<void> = Promise.resolve();
  // What the user last asked of the overlay; none since the start, or since a show or hide failed.
  private wish: OverlayWish | null = null;
  // What the last show or hide that ended left; none during the start and after a failed one.
  private applied: OverlayWish | null = null;
  // Until the start's end a wish is only recorded, so that nothing is shown before the screen is published.
  private starting = true;
  private stream: MediaStream | null = null;
  private room: RoomLike | null = null;
  // The monitor the capture shows, fixed at its start: the overlay covers it until the capture ends.
  private monitorId: string;

  constructor(
    private readonly host: CaptureHost,
    private readonly settings: Settings,
  ) {
    this.monitorId = settings.overlayMonitorId;
  }

  get ended(): boolean {
    return this.cancelled.signal.aborted;
  }

  get state(): Readonly<ControlState> {
    return this.host.store.state;
  }

  /** Writes only while this capture is the one under way. */
  set(patch: Partial<ControlState>): void {
    if (!this.ended) this.host.store.set(patch);
  }

  private dispatchPhase(event: PhaseEvent): void {
    this.set({ phase: nextPhase(this.state.phase, event) });
  }

  startTimer(slot: TimerSlot, run: () => void, delayMs: number, repeat = false): void {
    if (this.ended) return;
    this.clearTimer(slot);
    const fire = () => {
      if (this.ended) return;
      if (!repeat) this.forget(slot, timer);
      run();
    };
    const timer = repeat ? setInterval(fire, delayMs) : setTimeout(fire, delayMs);
    this.timers.set(slot, timer);
    this.set({ [slot]: timer });
  }

  clearTimer(slot: TimerSlot): void {
    const timer = this.timers.get(slot);
    if (timer === undefined) return;
    clearTimeout(timer);
    clearInterval(timer);
    this.forget(slot, timer);
  }

  private forget(slot: TimerSlot, timer: TimerId): void {
    this.timers.delete(slot);
    // Also after the stop: the slot shows no timer that will not run.
    if (this.state[slot] === timer) this.host.store.set({ [slot]: null });
  }

  /** Ends the capture's steps, writes and timers at once; the stop releases the rest in its own order. */
  end(): void {
    if (this.ended) return;
    this.cancelled.abort();
    for (const slot of [...this.timers.keys()]) this.clearTimer(slot);
  }

  /** Stops the screen, then leaves the room without waiting. */
  releaseMedia(): void {
    const { stream, room } = this;
    this.stream = null;
    this.room = null;
    if (stream) stopTracks(stream);
    if (!room) return;
    try {
      void room.disconnect().catch(ignore);
    } catch {
      // Leaving the room is not waited for, and its failure changes nothing here.
    }
  }

  /** The outcome of one awaited step; `CaptureEnded` when the capture ended while it ran. */
  private async step<T>(work: Promise<T>, releaseLate?: (value: T) => void): Promise<T> {
    let value: T;
    try {
      value = await work;
    } catch (failure) {
      if (this.ended) throw new CaptureEnded();
      throw failure;
    }
    if (this.ended) {
      releaseLate?.(value);
      throw new CaptureEnded();
    }
    return value;
  }

  async start(): Promise<void> {
    const settings = this.settings;
    try {
      this.dispatchPhase('recover');
      this.dispatchPhase('prompt');
      this.set({ statusText: 'Choose a screen' });
      this.monitorId = await this.step(captureMonitorAtStart(settings.overlayMonitorId, this.state.monitorOptions));

      // A screen picked after the stop is let go at once.
      const stream = await this.step(
        this.host.deps.getDisplayMedia({ video: captureConstraints(settings.captureQuality), audio: false }),
        stopTracks,
      );
      this.stream = stream;
      this.set({ captureStream: stream });
      const track = stream.getVideoTracks()[0];
      // Heard from the pick on: the sharing may end while the stream is created or the room joined.
      track?.addEventListener('ended', () => {
        if (!this.ended) void this.host.stopCapture();
      });
      if (track && hasEnded(track)) return await this.host.stopCapture();
      this.dispatchPhase('connect');
      this.set({ statusText: 'Opening Tessaline stream' });

      // A list that cannot be had leaves the last one in use.
      const models = await this.step(this.host.refreshModels().catch(() => this.state.models));
      const modelId = chooseModel(models, settings.modelPreference || undefined);
      const session = await this.step(this.host.holdKey(this.createSession(modelId)));

      const room = this.host.deps.createRoom({ adaptiveStream: false, dynacast: false });
      this.room = room;
      this.set({ room });
      await this.step(room.connect(session.livekitUrl, session.livekitToken));
      this.dispatchPhase('publish');
      this.set({ statusText: 'Publishing screen' });

      if (!track) throw new Error(NO_VIDEO_TRACK);
      if (hasEnded(track)) return await this.host.stopCapture();
      await this.step(
        room.localParticipant.publishTrack(track, {
          name: SCREEN_TRACK_NAME,
          source: loadLivekit().Track.Source.ScreenShare,
          simulcast: false,
        }),
      );
      this.startKeepalive();
      await this.followWish();
    } catch (failure) {
      // The stop that ended the capture has released everything and owns the status.
      if (this.ended) return;
      const text = errorText(failure);
      await this.host.stopCapture();
      this.host.startFailed(text);
    }
  }

  /** Holds the new stream, or deletes it at once, while the key is still there, when the capture ended meanwhile. */
  private async createSession(modelId: string | undefined): Promise<StreamSession> {
    const session = await createStream(modelId);
    // Held in the same step as the check, so that the stop sees it and deletes it.
    if (this.ended) await this.host.deleteStream(session.streamId);
    else this.set({ session });
    return session;
  }

  /** The opposite of what the user last asked, or, when they asked nothing since, of what the overlay shows. */
  toggle(): Promise<void> {
    const last = this.wish ?? (this.state.loopActive ? 'shown' : 'hidden');
    return this.want(last === 'shown' ? 'hidden' : 'shown');
  }

  /** The user's last word on the overlay wins; during the start it is kept for the start's end. */
  want(wish: OverlayWish): Promise<void> {
    if (this.ended) return Promise.resolve();
    this.wish = wish;
    if (this.starting) return Promise.resolve();
    return this.inTurn(() => this.followWish());
  }

  private inTurn(step: () => Promise<void>): Promise<void> {
    const run = this.queue.then(step).catch((failure: unknown) => {
      if (!this.ended) throw failure;
    });
    this.queue = run.catch(ignore);
    return run;
  }

  /** Brings the overlay to the user's last wish, again for each wish made meanwhile; a start ends shown unless hidden. */
  private async followWish(): Promise<void> {
    for (;;) {
      // A step queued behind one that outlived its capture sends nothing.
      if (this.ended) return;
      const wanted = this.wish ?? (this.starting ? 'shown' : this.applied);
      if (wanted === null || wanted === this.applied) {
        this.starting = false;
        return;
      }
      this.applied = null;
      try {
        await (wanted === 'shown' ? this.showOverlay() : this.hideOverlay());
      } catch (failure) {
        // The next Toggle acts on what the overlay shows, unless the user asked for something else meanwhile.
        if (this.wish === wanted) this.wish = null;
        throw failure;
      }
      this.applied = wanted;
    }
  }

  private async showOverlay(): Promise<void> {
    const bounds: SetBoundsPayload = { monitorId: this.monitorId };
    await this.step(emitTo(OVERLAY_LABEL, EVENTS.setBounds, bounds));
    const overlay = await this.step(this.host.getOverlayWindow());
    if (overlay) await this.step(overlay.show());
    // Only a show that succeeded cancels the warm stop: a hidden capture whose show failed still ends.
    this.clearTimer('warmTimer');
    this.set({ loopActive: true, overlayVisible: true });
    this.dispatchPhase('activate');
    this.set({ statusText: 'Overlay live' });
    scheduleTranslate(this, 0);
  }

  private async hideOverlay(): Promise<void> {
    // Also at the end of a start: an earlier stop may have failed to hide the overlay or to clear it.
    await this.step(pauseLoop(this));
    const overlay = await this.step(this.host.getOverlayWindow());
    if (overlay) await this.step(overlay.hide());
    this.set({ overlayVisible: false });
    this.dispatchPhase('warm');
    this.set({ statusText: 'Overlay hidden; stream warm' });
    this.startTimer('warmTimer', () => void this.host.stopCapture(), WARM_TIMEOUT_MS);
  }

  private startKeepalive(): void {
    this.startTimer('keepaliveTimer', () => this.keepaliveTick(), KEEPALIVE_INTERVAL_MS, true);
  }

  private keepaliveTick(): void {
    const held = this.state.session;
    if (!held) return;
    keepaliveStream(held.streamId).then(
      (result) => {
        const session = this.state.session;
        if (session) this.set({ session: mergeKeepalive(session, result ?? {}) });
      },
      (failure: unknown) => this.set({ statusText: errorText(failure) }),
    );
  }
}
