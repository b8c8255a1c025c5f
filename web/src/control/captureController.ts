// The control window's state and flows: loading, capture start and stop, overlay, keepalive, key and settings.
import { emitTo, getAllWindows, listen, type AppWindow, type Release } from '../platform/platform';
import { clearApiKey, createStream, deleteStream, hasApiKey, keepaliveStream, saveApiKey } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { chooseModel, refreshModels } from '../shared/models';
import { loadMonitors } from '../shared/monitors';
import { mergeKeepalive, type ModelInfo, type SetBoundsPayload, type StreamSession } from '../shared/records';
import { loadSettings, saveSettings, type Settings } from '../shared/settings';
import {
  captureConstraints,
  KEEPALIVE_INTERVAL_MS,
  nextPhase,
  WARM_TIMEOUT_MS,
  type PhaseEvent,
  type ScreenVideoConstraints,
} from './capturePhase';
import {
  initialControlState,
  type ControlState,
  type RoomLike,
  type StateHost,
  type TimerSlot,
} from './controlState';
import { loadLivekit } from './livekit';
import { captureRoomOptions } from './roomOptions';
import { pauseLoop, releaseLoopRequest, scheduleTranslate } from './translateLoop';

export const NO_VIDEO_TRACK = 'No screen video track was created.';
export const SCREEN_CAPTURE_UNAVAILABLE = 'Screen capture is not available in this window.';
export const SCREEN_TRACK_NAME = 'parlandrix-screen';

/** What the capture needs of the web view and of LiveKit. */
export interface CaptureDeps {
  createRoom(options: { adaptiveStream: boolean; dynacast: boolean }): RoomLike;
  getDisplayMedia(options: { video: ScreenVideoConstraints; audio: false }): Promise<MediaStream>;
}

export const browserCaptureDeps: CaptureDeps = {
  createRoom: (options) => new (loadLivekit().Room)(captureRoomOptions(options)),
  getDisplayMedia: (options) => {
    const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
    if (!devices || typeof devices.getDisplayMedia !== 'function') {
      return Promise.reject(new Error(SCREEN_CAPTURE_UNAVAILABLE));
    }
    return devices.getDisplayMedia(options);
  },
};

const STARTING_PHASES = new Set(['prompting', 'connecting', 'publishing']);

export function deriveCanStart(state: Readonly<ControlState>): boolean {
  return (
    state.apiKeySaved &&
    state.currentSettings !== null &&
    !STARTING_PHASES.has(state.phase) &&
    // A start would be overwritten by the end of a stop that is still deleting its stream.
    !state.stopInProgress &&
    // A stream made now would outlive the key that it needs to be deleted.
    !state.clearKeyInProgress
  );
}

export function deriveChosenModel(state: Readonly<ControlState>): string | undefined {
  return chooseModel(state.models, state.currentSettings?.modelPreference || undefined);
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

const ignore = () => undefined;

// The sharing can end between two steps of a start; read afresh at each.
const hasEnded = (track: MediaStreamTrack) => track.readyState === 'ended';

type OverlayWish = 'shown' | 'hidden';

export class CaptureController implements StateHost {
  private readonly current: ControlState = initialControlState();
  private snapshot: Readonly<ControlState> | null = null;
  private readonly subscribers = new Set<() => void>();
  // Moves on at every stop, so that a start or an overlay flow under way sees it was overtaken.
  private captureEpoch = 0;
  private loadStarted = false;
  private visibilityChain: Promise<void> = Promise.resolve();
  // What the user's last toggle asked of the overlay during this capture; the end of a start follows it.
  private overlayWish: OverlayWish | null = null;
  private stopRun: Promise<void> = Promise.resolve();
  // Stream creations under way, each with the deletion that follows when its start was cancelled: both need the key.
  private readonly keyedWork = new Set<Promise<unknown>>();
  // The text of a deletion that failed since the last stop began; the stop's end and clearKey keep it in the status.
  private failedDeletion: string | null = null;
  private clearsRunning = 0;
  private keySavesIssued = 0;

  constructor(private readonly deps: CaptureDeps = browserCaptureDeps) {}

  get state(): Readonly<ControlState> {
    return this.current;
  }

  set(patch: Partial<ControlState>): void {
    Object.assign(this.current, patch);
    this.snapshot = null;
    for (const subscriber of [...this.subscribers]) subscriber();
  }

  subscribe = (subscriber: () => void): (() => void) => {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  };

  getSnapshot = (): Readonly<ControlState> => {
    this.snapshot ??= { ...this.current };
    return this.snapshot;
  };

  get canStart(): boolean {
    return deriveCanStart(this.current);
  }

  get chosenModel(): string | undefined {
    return deriveChosenModel(this.current);
  }

  clearTimer(slot: TimerSlot): void {
    const timer = this.current[slot];
    if (timer === null) return;
    clearTimeout(timer);
    clearInterval(timer);
    this.set({ [slot]: null });
  }

  dispatchPhase(event: PhaseEvent): void {
    this.set({ phase: nextPhase(this.current.phase, event) });
  }

  private refreshModels(): Promise<ModelInfo[]> {
    return refreshModels((models) => this.set({ models }));
  }

  /** Runs once per controller, however often the window's view mounts. */
  async load(): Promise<void> {
    if (this.loadStarted) return;
    this.loadStarted = true;
    let modelListFailed = false;
    let modelListFailure: unknown;
    try {
      const [settings, apiKeySaved, models] = await Promise.all([
        loadSettings(),
        hasApiKey(),
        // The window opens without a model list; a start asks for it again.
        this.refreshModels().catch((failure: unknown) => {
          modelListFailed = true;
          modelListFailure = failure;
          return this.current.models;
        }),
        loadMonitors((monitorOptions) => this.set({ monitorOptions })),
      ]);
      this.set({ currentSettings: settings, apiKeySaved: apiKeySaved === true, models });
      if (modelListFailed) this.set({ statusText: errorText(modelListFailure) });
    } catch (failure) {
      this.set({ phase: 'error', statusText: errorText(failure) });
    }
  }

  async startCapture(): Promise<void> {
    const settings = this.current.currentSettings;
    if (this.current.session) {
      await this.inTurn(() => {
        if (!this.current.session) return undefined;
        this.overlayWish = 'shown';
        return this.showOverlay();
      });
      return;
    }
    if (!settings || !this.canStart) return;

    const epoch = this.captureEpoch;
    const overtaken = () => this.captureEpoch !== epoch;
    this.overlayWish = null;
    try {
      this.dispatchPhase('recover');
      this.dispatchPhase('prompt');
      this.set({ statusText: 'Choose a screen' });

      const stream = await this.deps.getDisplayMedia({
        video: captureConstraints(settings.captureQuality),
        audio: false,
      });
      if (overtaken()) {
        stopTracks(stream);
        return;
      }
      this.set({ captureStream: stream });
      const track = stream.getVideoTracks()[0];
      // Heard from the pick on: the sharing may end while the stream is created or the room joined.
      track?.addEventListener('ended', () => {
        if (!overtaken()) void this.stopCapture();
      });
      if (track && hasEnded(track)) {
        await this.stopCapture();
        return;
      }
      this.dispatchPhase('connect');
      this.set({ statusText: 'Opening Tessaline stream' });

      let models: ModelInfo[];
      try {
        models = await this.refreshModels();
      } catch {
        models = this.current.models;
      }
      if (overtaken()) return;
      const session = await this.holdKey(
        this.createSession(chooseModel(models, settings.modelPreference || undefined), overtaken),
      );
      if (!session || overtaken()) return;

      const room = this.deps.createRoom({ adaptiveStream: false, dynacast: false });
      this.set({ room });
      await room.connect(session.livekitUrl, session.livekitToken);
      if (overtaken()) {
        void room.disconnect().catch(ignore);
        return;
      }
      this.dispatchPhase('publish');
      this.set({ statusText: 'Publishing screen' });

      if (!track) throw new Error(NO_VIDEO_TRACK);
      if (hasEnded(track)) {
        await this.stopCapture();
        return;
      }
      await room.localParticipant.publishTrack(track, {
        name: SCREEN_TRACK_NAME,
        source: loadLivekit().Track.Source.ScreenShare,
        simulcast: false,
      });
      if (overtaken()) return;
      this.startKeepalive();
      await this.inTurn(() => {
        if (overtaken()) return undefined;
        return this.overlayWish === 'hidden' ? this.stayHidden(overtaken) : this.showOverlay();
      });
    } catch (failure) {
      // A stop that overtook the start has released everything and owns the status.
      if (overtaken()) return;
      const text = errorText(failure);
      await this.stopCapture();
      this.set({ phase: 'error', statusText: text });
    }
  }

  /** Creates the stream and holds it, or, when the start was cancelled meanwhile, deletes it while the key is there. */
  private async createSession(modelId: string | undefined, overtaken: () => boolean): Promise<StreamSession | null> {
    const session = await createStream(modelId);
    if (overtaken()) {
      await this.deleteSessionStream(session.streamId);
      return null;
    }
    // Held in the same step as the check, so that every later stop sees it and deletes it.
    this.set({ session });
    return session;
  }

  private holdKey<T>(work: Promise<T>): Promise<T> {
    this.keyedWork.add(work);
    const done = () => this.keyedWork.delete(work);
    work.then(done, done);
    return work;
  }

  private async deleteSessionStream(streamId: string): Promise<void> {
    try {
      await deleteStream(streamId);
    } catch (failure) {
      this.failedDeletion = errorText(failure);
      this.set({ statusText: this.failedDeletion });
    }
  }

  /** The user hid the overlay while the start was under way: the capture goes on warm instead of showing it. */
  private async stayHidden(overtaken: () => boolean): Promise<void> {
    // Still up when the user's hide failed: hide it now, and let a second failure fail the start.
    if (this.current.overlayVisible) await this.hideOverlay();
    if (overtaken()) return;
    this.set({ phase: 'warming', statusText: 'Overlay hidden; stream warm' });
    if (this.current.warmTimer === null) this.armWarmTimer();
  }

  async showOverlay(): Promise<void> {
    const settings = this.current.currentSettings;
    // A stop under way has hidden the overlay or is about to; showing it again would outlive the capture.
    if (!settings || this.current.stopInProgress) return;
    const epoch = this.captureEpoch;
    const bounds: SetBoundsPayload = { monitorId: settings.overlayMonitorId };
    await emitTo(OVERLAY_LABEL, EVENTS.setBounds, bounds);
    if (epoch !== this.captureEpoch) return;
    const overlay = await this.getOverlayWindow();
    if (epoch !== this.captureEpoch) return;
    if (overlay) await overlay.show();
    if (epoch !== this.captureEpoch) return;
    // Only a show that succeeded cancels the warm stop: a hidden capture whose show failed still ends.
    this.clearTimer('warmTimer');
    this.set({ loopActive: true, overlayVisible: true, phase: 'active', statusText: 'Overlay live' });
    scheduleTranslate(this, 0);
  }

  async hideOverlay(): Promise<void> {
    if (!this.current.session || this.current.stopInProgress) return;
    const epoch = this.captureEpoch;
    await pauseLoop(this);
    if (epoch !== this.captureEpoch) return;
    const overlay = await this.getOverlayWindow();
    if (epoch !== this.captureEpoch) return;
    if (overlay) await overlay.hide();
    if (epoch !== this.captureEpoch) return;
    this.set({ overlayVisible: false });
    this.dispatchPhase('warm');
    this.set({ statusText: 'Overlay hidden; stream warm' });
    this.armWarmTimer();
  }

  toggleOverlay(): Promise<void> {
    if (!this.current.session) return this.startCapture();
    return this.inTurn(() => {
      if (!this.current.session) return undefined;
      this.overlayWish = this.current.loopActive ? 'hidden' : 'shown';
      return this.overlayWish === 'hidden' ? this.hideOverlay() : this.showOverlay();
    });
  }

  /** Shows and hides run one after another, so that each acts on what the previous one left. */
  private inTurn(step: () => Promise<void> | undefined): Promise<void> {
    const run = this.visibilityChain.then(step);
    this.visibilityChain = run.catch(ignore);
    return run;
  }

  armWarmTimer(): void {
    this.clearTimer('warmTimer');
    const timer = setTimeout(() => {
      if (this.current.warmTimer === timer) this.set({ warmTimer: null });
      void this.stopCapture();
    }, WARM_TIMEOUT_MS);
    this.set({ warmTimer: timer });
  }

  startKeepalive(): void {
    this.clearTimer('keepaliveTimer');
    const timer = setInterval(() => this.keepaliveTick(), KEEPALIVE_INTERVAL_MS);
    this.set({ keepaliveTimer: timer });
  }

  private keepaliveTick(): void {
    const held = this.current.session;
    if (!held) return;
    const streamId = held.streamId;
    // A reply that arrives after its capture ended belongs to no session any more.
    const stillHeld = () => this.current.session?.streamId === streamId;
    keepaliveStream(streamId).then(
      (result) => {
        const session = this.current.session;
        if (session && stillHeld()) this.set({ session: mergeKeepalive(session, result ?? {}) });
      },
      (failure: unknown) => {
        if (stillHeld()) this.set({ statusText: errorText(failure) });
      },
    );
  }

  /** A stop that begins while another runs ends at once; `clearKey` waits for the running one through `stopRun`. */
  stopCapture(): Promise<void> {
    if (this.current.stopInProgress) return Promise.resolve();
    this.stopRun = this.runStop();
    return this.stopRun;
  }

  private async runStop(): Promise<void> {
    this.captureEpoch += 1;
    this.overlayWish = null;
    // A step of this capture that never ends must not hold the overlay of the next one.
    this.visibilityChain = Promise.resolve();
    this.failedDeletion = null;
    this.set({
      stopInProgress: true,
      phase: this.current.phase === 'idle' ? 'idle' : 'stopping',
      statusText: 'Stopping',
    });
    try {
      try {
        await pauseLoop(this);
      } catch {
        // The screen must stop being published even when the overlay cannot be told to clear.
      }
      releaseLoopRequest(this);
      this.clearTimer('warmTimer');
      this.clearTimer('keepaliveTimer');
      try {
        const overlay = await this.getOverlayWindow();
        if (overlay) await overlay.hide();
      } catch {
        // Hiding is best effort during a stop.
      }
      this.set({ overlayVisible: false });

      const stream = this.current.captureStream;
      if (stream) stopTracks(stream);
      this.set({ captureStream: null });

      const room = this.current.room;
      this.set({ room: null });
      if (room) {
        try {
          void room.disconnect().catch(ignore);
        } catch {
          // Leaving the room is not waited for, and its failure changes nothing here.
        }
      }

      const session = this.current.session;
      this.set({ session: null });
      if (session) await this.deleteSessionStream(session.streamId);
    } finally {
      this.set({
        loopActive: false,
        stopInProgress: false,
        boxes: [],
        overlayVisible: false,
        phase: 'idle',
        statusText: this.failedDeletion ?? 'Ready',
      });
    }
  }

  setApiKeyInput(text: string): void {
    this.set({ apiKeyInput: text });
  }

  async saveKey(): Promise<void> {
    this.keySavesIssued += 1;
    try {
      await saveApiKey(this.current.apiKeyInput);
    } catch (failure) {
      this.set({ statusText: errorText(failure) });
      return;
    }
    this.set({ apiKeyInput: '', apiKeySaved: true, statusText: 'API key saved' });
  }

  async clearKey(): Promise<void> {
    this.clearsRunning += 1;
    this.set({ clearKeyInProgress: true });
    const savesBefore = this.keySavesIssued;
    try {
      await this.stopCapture();
      await this.streamsReleased();
      // A key saved while the capture was being released is the user's later word, and clearing would erase it.
      if (this.keySavesIssued !== savesBefore) return;
      try {
        await clearApiKey();
      } catch (failure) {
        this.set({ statusText: errorText(failure) });
        return;
      }
      // A deletion that failed on the way keeps its text: the stream lives on at the service until it expires.
      this.set({ apiKeySaved: false, statusText: this.failedDeletion ?? 'API key cleared' });
    } finally {
      this.clearsRunning -= 1;
      this.set({ clearKeyInProgress: this.clearsRunning > 0 });
    }
  }

  /** Ends when no stop runs and no stream is being created or deleted by a cancelled start. */
  private async streamsReleased(): Promise<void> {
    while (this.current.stopInProgress || this.keyedWork.size > 0) {
      await Promise.allSettled([this.stopRun, ...this.keyedWork]);
    }
  }

  setSetting(key: keyof Settings & string, value: unknown): void {
    const settings = this.current.currentSettings;
    if (!settings) return;
    this.applySettings({ ...settings, [key]: value });
  }

  applySettings(settings: Settings): void {
    this.set({ currentSettings: settings });
    // The settings in use keep the new value even when the file cannot be written.
    void saveSettings(settings).catch(ignore);
  }

  async getOverlayWindow(): Promise<AppWindow | null> {
    if (this.current.overlayWindow) return this.current.overlayWindow;
    const overlay = (await getAllWindows()).find((window) => window.label === OVERLAY_LABEL) ?? null;
    if (overlay) this.set({ overlayWindow: overlay });
    return overlay;
  }

  /** Subscribes to the three native events; the release undoes all three. */
  listenNativeEvents(): Release {
    const releases = [
      listen(EVENTS.toggleOverlay, () => void this.toggleOverlay().catch(ignore)),
      listen(EVENTS.trayStopCapture, () => void this.stopCapture()),
      listen(EVENTS.quitRequested, () => void this.stopCapture()),
    ];
    return () => releases.forEach((release) => release());
  }

  /** The control window's view going away releases a capture that still runs. */
  dispose(): void {
    const s = this.current;
    if (s.session || s.captureStream || s.room || s.loopActive || (s.phase !== 'idle' && s.phase !== 'error')) {
      void this.stopCapture();
    }
  }
}
