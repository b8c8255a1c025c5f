// One capture, from its start to the last step of its stop: its screen, room, stream session, timers, translate
// requests, overlay wishes and stop. Every step it awaits and every answer it gets passes through its generation, and
// its writes and timers end with it, so nothing of an ended capture reaches a later one.
import { availableMonitors, emitTo, type AppWindow, type Monitor } from '../platform/platform';
import { createStream, keepaliveStream } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { chooseModel } from '../shared/models';
import type { MonitorLabels } from '../shared/monitors';
import { mergeKeepalive, type ModelInfo, type SetBoundsPayload, type StreamSession } from '../shared/records';
import type { Settings } from '../shared/settings';
import type { CaptureDeps, RoomLike } from './captureDeps';
import { captureMonitorAtStart, monitorDisconnected, monitorNotConnected, type CaptureMonitor } from './captureMonitor';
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
  /** What the Monitor field called each monitor, for the status when one is not connected. */
  readonly monitorLabels: MonitorLabels;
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
  session: StreamSession | null;
  /** The capture's monitor is not connected: the overlay is hidden and the loop paused until it is back. */
  monitorGone: boolean;
}

export const NO_CAPTURE: Readonly<CaptureFacts> = {
  loopActive: false,
  inFlight: false,
  captureStream: null,
  room: null,
  keepaliveTimer: null,
  warmTimer: null,
  translateTimer: null,
  session: null,
  monitorGone: false,
};

export type OverlayWish = 'shown' | 'hidden';
// "away": hidden because the capture's monitor is not connected.
type OverlayState = OverlayWish | 'away';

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
  private overlay: OverlayState | null = null;
  // Until the start's end a wish is only recorded, so that nothing is shown before the screen is published.
  private starting = true;
  private stream: MediaStream | null = null;
  // Held from its creation to the stop, which deletes it; the view draws only its model.
  private held: StreamSession | null = null;
  private room: RoomLike | null = null;
  private stopped = false;
  // The monitor the capture shows, fixed at its start: the overlay covers it until the capture ends.
  private monitor: CaptureMonitor | null = null;
  // That monitor is not connected, as the last list had it.
  private monitorGone = false;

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
      session: this.held,
      monitorGone: this.monitorGone,
    };
  }

  get session(): StreamSession | null {
    return this.held;
  }

  /** Holds the session, while this capture lives. */
  private hold(session: StreamSession): void {
    if (!this.life.live) return;
    this.held = session;
    this.host.store.set({ sessionModelId: session.modelId });
  }

  useModel(modelId: string): void {
    if (this.held) this.hold({ ...this.held, modelId });
  }

  private phaseAfter(event: PhaseEvent) {
    return nextPhase(this.state.phase, event);
  }

  async start(settings: Settings): Promise<void> {
    const { life, host } = this;
    try {
      this.set({ phase: this.phaseAfter('recover') });
      this.set({ phase: this.phaseAfter('prompt'), statusText: 'Choose a screen' });
      const monitor = await life.step(captureMonitorAtStart(settings.overlayMonitorId, host.monitorLabels));
      this.monitor = monitor;

      // A screen picked after the stop is let go at once. The native half refuses a monitor that went away since.
      const stream = await life.step(
        host.deps
          .getDisplayMedia({ video: captureConstraints(settings.captureQuality), audio: false })
          .catch(async (failure: unknown) => {
            const gone = await this.findMonitor().then((now) => now === null, () => false);
            throw gone ? new Error(monitorNotConnected(monitor.label)) : failure;
          }),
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
          (made) => this.hold(made),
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
      const wanted: OverlayState | null = this.monitorGone ? 'away' : (this.wish ?? (this.starting ? 'shown' : this.overlay));
      if (wanted === null || wanted === this.overlay) {
        this.starting = false;
        return;
      }
      this.overlay = null;
      try {
        if (wanted === 'away') await this.overlayAway();
        else await (wanted === 'shown' ? this.showOverlay() : this.hideOverlay());
      } catch (failure) {
        // The next Toggle acts on what the overlay shows, unless the user asked for something else meanwhile.
        if (this.wish === wanted) this.wish = null;
        throw failure;
      }
    }
  }

  private async showOverlay(): Promise<void> {
    // Never over another monitor, nor off-screen: a monitor gone by now hides the overlay instead.
    const now = await this.life.step(this.findMonitor());
    if (!now) {
      this.noteMonitor(null);
      return;
    }
    await this.placeOverlay(now);
    const overlay = await this.life.step(this.host.getOverlayWindow());
    if (overlay) await this.life.step(overlay.show());
    // Only a show that succeeded cancels the warm stop: a hidden capture whose show failed still ends.
    this.life.clearTimer('warmTimer');
    this.overlay = 'shown';
    this.set({ overlayVisible: true, phase: this.phaseAfter('activate'), statusText: 'Overlay live' });
    scheduleTranslate(this, 0);
  }

  /** Lays the overlay over the capture's monitor as it is now. */
  private async placeOverlay(now: Monitor): Promise<void> {
    const monitor = this.monitor;
    const bounds: SetBoundsPayload = { monitorId: monitor?.monitorId ?? 'primary', monitorName: monitor?.name ?? null };
    monitor?.placedOn(now);
    await this.life.step(emitTo(OVERLAY_LABEL, EVENTS.setBounds, bounds));
  }

  /** The capture's monitor as the framework lists it now; none when it is not connected. */
  private async findMonitor(): Promise<Monitor | null> {
    const monitors = await availableMonitors();
    return this.monitor ? this.monitor.findIn(monitors) : (monitors[0] ?? null);
  }

  /**
   * The framework says the monitors changed: a capture whose monitor went away hides the overlay and pauses the
   * loop as a hidden overlay does (the warm stop ends it unless the monitor is back in time); when it is back, or
   * moved or resized, the overlay covers it again as it now is.
   */
  monitorsChanged(): Promise<void> {
    if (!this.life.live || !this.monitor) return Promise.resolve();
    return this.life.step(this.findMonitor()).then(
      (now) => this.sawMonitor(now),
      (failure: unknown) => {
        if (!(failure instanceof StaleStep)) throw failure;
      },
    );
  }

  private noteMonitor(now: Monitor | null): void {
    const gone = now === null;
    if (gone && !this.monitorGone && this.wish === null) {
      // What to go back to once it is back: what the overlay showed, as a start would end.
      this.wish = this.overlay === 'hidden' ? 'hidden' : 'shown';
    }
    this.monitorGone = gone;
  }

  private sawMonitor(now: Monitor | null): Promise<void> {
    this.noteMonitor(now);
    // The start brings the overlay to what it finds at its end.
    if (this.starting) return Promise.resolve();
    return this.inTurn(async () => {
      if (now && this.overlay === 'shown' && this.monitor?.movedIn(now)) await this.placeOverlay(now);
      await this.followWish();
    });
  }

  private async overlayAway(): Promise<void> {
    await this.life.step(pauseLoop(this));
    const overlay = await this.life.step(this.host.getOverlayWindow());
    if (overlay) await this.life.step(overlay.hide());
    this.overlay = 'away';
    this.set({
      overlayVisible: false,
      phase: this.phaseAfter('warm'),
      statusText: monitorDisconnected(this.monitor?.label ?? 'The monitor'),
    });
    this.armWarmStop();
  }

  private async hideOverlay(): Promise<void> {
    // Also at the end of a start: an earlier stop may have failed to hide the overlay or to clear it.
    await this.life.step(pauseLoop(this));
    const overlay = await this.life.step(this.host.getOverlayWindow());
    if (overlay) await this.life.step(overlay.hide());
    this.overlay = 'hidden';
    this.set({ overlayVisible: false, phase: this.phaseAfter('warm'), statusText: 'Overlay hidden; stream warm' });
    this.armWarmStop();
  }

  /** 30 s after the overlay stopped being shown, hidden by the user or away with its monitor, the capture stops. */
  private armWarmStop(): void {
    if (this.life.timer('warmTimer') === null) this.life.startTimer('warmTimer', () => void this.stop(), WARM_TIMEOUT_MS);
  }

  private startKeepalive(): void {
    this.life.startTimer('keepaliveTimer', () => this.keepaliveTick(), KEEPALIVE_INTERVAL_MS, true);
  }

  private keepaliveTick(): void {
    const held = this.held;
    if (!held) return;
    this.life.step(keepaliveStream(held.streamId)).then(
      (result) => {
        // Into the session as it is now: a 503 may have changed its model meanwhile.
        if (this.held) this.hold(mergeKeepalive(this.held, result ?? {}));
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
    // A capture that no longer lives is stopping already.
    if (!this.life.live) return Promise.resolve();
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
      const session = this.held;
      this.held = null;
      store.set({ sessionModelId: null });
      if (session) await deletions.delete(session.streamId);
    } finally {
      store.set({
        stopInProgress: false,
        regionCount: 0,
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
