// One capture, from its start to the last step of its stop: its screen, room, stream session, timers, translate
// requests, overlay wishes and stop. Every step it awaits and every answer it gets passes through its generation, and
// its writes and timers end with it, so nothing of an ended capture reaches a later one.
import { emitTo, type AppWindow } from '../platform/platform';
import { createStream, keepaliveStream } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { chooseModel } from '../shared/models';
import { mergeKeepalive, type ModelInfo, type SetBoundsPayload } from '../shared/records';
import type { Settings } from '../shared/settings';
import type { CaptureDeps, RoomLike } from './captureDeps';
import { captureMonitorAtStart } from './captureMonitor';
import { captureConstraints, KEEPALIVE_INTERVAL_MS, nextPhase, WARM_TIMEOUT_MS, type PhaseEvent } from './capturePhase';
import type { ControlState } from './controlState';
import type { ControlStore } from './controlStore';
import { Generation, StaleStep, type TimerId } from './generation';
import { loadLivekit } from './livekit';
import type { StreamDeletions } from './streamDeletions';
import { clearOverlayBoxes, pauseLoop, scheduleTranslate, type LoopHost } from './translateLoop';

export const NO_VIDEO_TRACK = 'No screen video track was created.';
export const SCREEN_TRACK_NAME = 'parlandrix-screen';
export const MEDIA_SERVER_LOST = 'Connection to the media server was lost';

/** What a capture needs of the control window that runs it. */
export interface CaptureHost {
  readonly store: ControlStore;
  readonly deps: CaptureDeps;
  readonly deletions: StreamDeletions;
  getOverlayWindow(): Promise<AppWindow | null>;
  /** The list for a start; `cancel` gives it up once the start has stopped. */
  refreshModels(cancel: AbortSignal): Promise<ModelInfo[]>;
  /** Work that needs the API key; clearing the key waits for it. */
  holdKey<T>(work: Promise<T>): Promise<T>;
}

/** What a capture holds besides what the view draws, for tests and diagnostics. */
export interface CaptureFacts {
  loopActive: boolean;
  inFlight: boolean;
  captureStream: MediaStream | null;
  room: RoomLike | null;
  keepaliveTimer: TimerId | null;
  warmTimer: TimerId | null;
  translateTimer: TimerId | null;
}

export const NO_CAPTURE: Readonly<CaptureFacts> = {
  loopActive: false,
  inFlight: false,
  captureStream: null,
  room: null,
  keepaliveTimer: null,
  warmTimer: null,
  translateTimer: null,
};

export type OverlayWish = 'shown' | 'hidden';

const ignore = () => undefined;

// The sharing can end between two steps of a start; read afresh at each.
const hasEnded = (track: MediaStreamTrack) => track.readyState === 'ended';

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

export class CaptureSession implements LoopHost {
  // Ends when the stop begins: from then on no step, answer, listener or timer of this capture acts.
  private readonly life = new Generation();
  // Moves on at each pause of the translate loop, and ends with the capture.
  readonly requests = new Generation(this.life);
  // This capture's translate request is under way; a later capture's loop never waits for it.
  inFlight = false;
  // Shows and hides after the start run one after another, each on what the one before left.
  private queue: Promise<void> = Promise.resolve();
  // What the user last asked of the overlay; none since the start, or since a show or hide failed.
  private wish: OverlayWish | null = null;
  // What the last show or hide left; none during the start, while one runs and after one failed. The loop runs
  // while this is "shown"; the view draws it as `overlayVisible` and the phase.
  private overlay: OverlayWish | null = null;
  // Until the start's end a wish is only recorded, so that nothing is shown before the screen is published.
  private starting = true;
  private stream: MediaStream | null = null;
  private room: RoomLike | null = null;
  private stopping = false;
  private stopped = false;
  // The monitor the capture shows, fixed at its start: the overlay covers it until the capture ends.
  private monitorId = 'primary';

  constructor(private readonly host: CaptureHost) {}

  get state(): Readonly<ControlState> {
    return this.host.store.state;
  }

  /** Writes only while this capture lives. */
  set(patch: Partial<ControlState>): void {
    if (this.life.live) this.host.store.set(patch);
  }

  get loopActive(): boolean {
    return this.life.live && this.overlay === 'shown';
  }

  /** Its stop has run to the end: the control window may begin another. */
  get over(): boolean {
    return this.stopped;
  }

  get facts(): CaptureFacts {
    return {
      loopActive: this.loopActive,
      inFlight: this.inFlight,
      captureStream: this.stream,
      room: this.room,
      keepaliveTimer: this.life.timer('keepaliveTimer'),
      warmTimer: this.life.timer('warmTimer'),
      translateTimer: this.requests.timer('translateTimer'),
    };
  }

  private phaseAfter(event: PhaseEvent) {
    return nextPhase(this.state.phase, event);
  }

  async start(settings: Settings): Promise<void> {
    const { life, host } = this;
    try {
      this.set({ phase: this.phaseAfter('recover') });
      this.set({ phase: this.phaseAfter('prompt'), statusText: 'Choose a screen' });
      this.monitorId = await life.step(captureMonitorAtStart(settings.overlayMonitorId, this.state.monitorOptions));

      // A screen picked after the stop is let go at once.
      const stream = await life.step(
        host.deps.getDisplayMedia({ video: captureConstraints(settings.captureQuality), audio: false }),
        (picked) => (this.stream = picked),
        stopTracks,
      );
      const track = stream.getVideoTracks()[0];
      // Heard from the pick on: the sharing may end while the stream is created or the room joined.
      track?.addEventListener('ended', life.guard(() => void this.stop()));
      if (track && hasEnded(track)) return await this.stop();
      this.set({ phase: this.phaseAfter('connect'), statusText: 'Opening Tessaline stream' });

      // A list that cannot be had leaves the last one in use.
      const models = await life.step(host.refreshModels(life.signal).catch(() => this.state.models));
      const modelId = chooseModel(models, settings.modelPreference || undefined);
      // Held at once, so that the stop deletes it; made after the stop, it is deleted while the key is still there.
      const session = await host.holdKey(
        life.step(
          createStream(modelId),
          (made) => this.set({ session: made }),
          (late) => host.deletions.delete(late.streamId),
        ),
      );

      // A room that is gone for good ends the capture; one that rejoins by itself goes on.
      const lost = life.guard(() => void this.stop(MEDIA_SERVER_LOST));
      const room = host.deps.createRoom({ adaptiveStream: false, dynacast: false }, lost);
      this.room = room;
      await life.step(room.connect(session.livekitUrl, session.livekitToken));
      this.set({ phase: this.phaseAfter('publish'), statusText: 'Publishing screen' });

      if (!track) throw new Error(NO_VIDEO_TRACK);
      if (hasEnded(track)) return await this.stop();
      await life.step(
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
      if (failure instanceof StaleStep) return;
      await this.stop(errorText(failure));
    }
  }

  /** The opposite of what the user last asked, or, when they asked nothing since, of what the overlay shows. */
  toggle(): Promise<void> {
    const last = this.wish ?? (this.loopActive ? 'shown' : 'hidden');
    return this.want(last === 'shown' ? 'hidden' : 'shown');
  }

  /** The user's last word on the overlay wins; during the start it is kept for the start's end. */
  want(wish: OverlayWish): Promise<void> {
    this.wish = wish;
    if (this.starting) return Promise.resolve();
    return this.inTurn(() => this.followWish());
  }

  private inTurn(step: () => Promise<void>): Promise<void> {
    const run = this.queue.then(step).catch((failure: unknown) => {
      if (!(failure instanceof StaleStep)) throw failure;
    });
    this.queue = run.catch(ignore);
    return run;
  }

  /** Brings the overlay to the user's last wish, again for each wish made meanwhile; a start ends shown unless hidden. */
  private async followWish(): Promise<void> {
    for (;;) {
      // A step queued behind one that outlived its capture sends nothing.
      if (!this.life.live) return;
      const wanted = this.wish ?? (this.starting ? 'shown' : this.overlay);
      if (wanted === null || wanted === this.overlay) {
        this.starting = false;
        return;
      }
      this.overlay = null;
      try {
        await (wanted === 'shown' ? this.showOverlay() : this.hideOverlay());
      } catch (failure) {
        // The next Toggle acts on what the overlay shows, unless the user asked for something else meanwhile.
        if (this.wish === wanted) this.wish = null;
        throw failure;
      }
    }
  }

  private async showOverlay(): Promise<void> {
    const bounds: SetBoundsPayload = { monitorId: this.monitorId };
    await this.life.step(emitTo(OVERLAY_LABEL, EVENTS.setBounds, bounds));
    const overlay = await this.life.step(this.host.getOverlayWindow());
    if (overlay) await this.life.step(overlay.show());
    // Only a show that succeeded cancels the warm stop: a hidden capture whose show failed still ends.
    this.life.clearTimer('warmTimer');
    this.overlay = 'shown';
    this.set({ overlayVisible: true, phase: this.phaseAfter('activate'), statusText: 'Overlay live' });
    scheduleTranslate(this, 0);
  }

  private async hideOverlay(): Promise<void> {
    // Also at the end of a start: an earlier stop may have failed to hide the overlay or to clear it.
    await this.life.step(pauseLoop(this));
    const overlay = await this.life.step(this.host.getOverlayWindow());
    if (overlay) await this.life.step(overlay.hide());
    this.overlay = 'hidden';
    this.set({ overlayVisible: false, phase: this.phaseAfter('warm'), statusText: 'Overlay hidden; stream warm' });
    this.life.startTimer('warmTimer', () => void this.stop(), WARM_TIMEOUT_MS);
  }

  private startKeepalive(): void {
    this.life.startTimer('keepaliveTimer', () => this.keepaliveTick(), KEEPALIVE_INTERVAL_MS, true);
  }

  private keepaliveTick(): void {
    const held = this.state.session;
    if (!held) return;
    this.life.step(keepaliveStream(held.streamId)).then(
      (result) => {
        const session = this.state.session;
        if (session) this.set({ session: mergeKeepalive(session, result ?? {}) });
      },
      (failure: unknown) => {
        if (!(failure instanceof StaleStep)) this.set({ statusText: errorText(failure) });
      },
    );
  }

  /**
   * The capture's last step: it ends the capture's steps, answers and timers at once, then releases the rest in order.
   * A stop that begins while this one runs ends at once. `failure`: the text of what ended the capture (a start that
   * failed, a room that was lost), shown at the end.
   */
  stop(failure?: string): Promise<void> {
    if (this.stopping) return Promise.resolve();
    this.stopping = true;
    return this.host.holdKey(this.runStop(failure));
  }

  private async runStop(failure: string | undefined): Promise<void> {
    const { store, deletions } = this.host;
    const phaseAfter = (event: PhaseEvent) => nextPhase(store.state.phase, event);
    this.life.end();
    deletions.stopBegins();
    store.set({ stopInProgress: true, phase: phaseAfter('stop'), statusText: 'Stopping' });
    try {
      try {
        await clearOverlayBoxes(store);
      } catch {
        // The screen must stop being published even when the overlay cannot be told to clear.
      }
      try {
        const overlay = await this.host.getOverlayWindow();
        if (overlay) await overlay.hide();
      } catch {
        // Hiding is best effort during a stop.
      }
      store.set({ overlayVisible: false });
      this.releaseMedia();
      const session = store.state.session;
      store.set({ session: null });
      if (session) await deletions.delete(session.streamId);
    } finally {
      store.set({
        stopInProgress: false,
        boxes: [],
        overlayVisible: false,
        phase: phaseAfter('stopped'),
        statusText: deletions.failure ?? 'Ready',
      });
      if (failure !== undefined) store.set({ phase: phaseAfter('fail'), statusText: failure });
      this.stopped = true;
    }
  }

  /** Stops the screen, then leaves the room without waiting. */
  private releaseMedia(): void {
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
}
