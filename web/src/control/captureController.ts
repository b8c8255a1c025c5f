// The control window's state and flows: loading, capture start and stop, overlay, keepalive, key and settings.
import { Room, Track } from 'livekit-client';
import { emitTo, getAllWindows, listen, type AppWindow, type Release } from '../platform/platform';
import { clearApiKey, createStream, deleteStream, hasApiKey, keepaliveStream, saveApiKey } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { chooseModel, refreshModels } from '../shared/models';
import { loadMonitors } from '../shared/monitors';
import { mergeKeepalive, type ModelInfo, type SetBoundsPayload } from '../shared/records';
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
  createRoom: (options) => new Room(captureRoomOptions(options)),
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
    !state.stopInProgress
  );
}

export function deriveChosenModel(state: Readonly<ControlState>): string | undefined {
  return chooseModel(state.models, state.currentSettings?.modelPreference || undefined);
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

const ignore = () => undefined;

export class CaptureController implements StateHost {
  private readonly current: ControlState = initialControlState();
  private snapshot: Readonly<ControlState> | null = null;
  private readonly subscribers = new Set<() => void>();
  // Moves on at every stop, so that a start or an overlay flow under way sees it was overtaken.
  private captureEpoch = 0;
  private loadStarted = false;
  private visibilityChain: Promise<void> = Promise.resolve();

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
      await this.showOverlay();
      return;
    }
    if (!settings || !this.canStart) return;

    const epoch = this.captureEpoch;
    const overtaken = () => this.captureEpoch !== epoch;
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
      this.dispatchPhase('connect');
      this.set({ statusText: 'Opening Tessaline stream' });

      let models: ModelInfo[];
      try {
        models = await this.refreshModels();
      } catch {
        models = this.current.models;
      }
      if (overtaken()) return;
      const session = await createStream(chooseModel(models, settings.modelPreference || undefined));
      if (overtaken()) {
        // The stop that overtook this start ran before the session existed, so it is ours to delete.
        void deleteStream(session.streamId).catch(ignore);
        return;
      }
      this.set({ session });

      const room = this.deps.createRoom({ adaptiveStream: false, dynacast: false });
      this.set({ room });
      await room.connect(session.livekitUrl, session.livekitToken);
      if (overtaken()) {
        void room.disconnect().catch(ignore);
        return;
      }
      this.dispatchPhase('publish');
      this.set({ statusText: 'Publishing screen' });

      const track = stream.getVideoTracks()[0];
      if (!track) throw new Error(NO_VIDEO_TRACK);
      track.addEventListener('ended', () => {
        if (!overtaken()) void this.stopCapture();
      });
      await room.localParticipant.publishTrack(track, {
        name: SCREEN_TRACK_NAME,
        source: Track.Source.ScreenShare,
        simulcast: false,
      });
      if (overtaken()) return;
      this.startKeepalive();
      await this.showOverlay();
    } catch (failure) {
      // A stop that overtook the start has released everything and owns the status.
      if (overtaken()) return;
      const text = errorText(failure);
      await this.stopCapture();
      this.set({ phase: 'error', statusText: text });
    }
  }

  async showOverlay(): Promise<void> {
    const settings = this.current.currentSettings;
    // A stop under way has hidden the overlay or is about to; showing it again would outlive the capture.
    if (!settings || this.current.stopInProgress) return;
    const epoch = this.captureEpoch;
    this.clearTimer('warmTimer');
    const bounds: SetBoundsPayload = { monitorId: settings.overlayMonitorId };
    await emitTo(OVERLAY_LABEL, EVENTS.setBounds, bounds);
    if (epoch !== this.captureEpoch) return;
    const overlay = await this.getOverlayWindow();
    if (epoch !== this.captureEpoch) return;
    if (overlay) await overlay.show();
    if (epoch !== this.captureEpoch) return;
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

  /** Shows and hides run one after another, so that each press acts on what the previous one left. */
  toggleOverlay(): Promise<void> {
    if (!this.current.session) return this.startCapture();
    const run = this.visibilityChain.then(() => {
      if (!this.current.session) return undefined;
      return this.current.loopActive ? this.hideOverlay() : this.showOverlay();
    });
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

  async stopCapture(): Promise<void> {
    if (this.current.stopInProgress) return;
    this.captureEpoch += 1;
    this.set({
      stopInProgress: true,
      phase: this.current.phase === 'idle' ? 'idle' : 'stopping',
      statusText: 'Stopping',
    });
    let deletionFailure: string | undefined;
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
      if (session) {
        try {
          await deleteStream(session.streamId);
        } catch (failure) {
          deletionFailure = errorText(failure);
          this.set({ statusText: deletionFailure });
        }
      }
    } finally {
      this.set({
        loopActive: false,
        stopInProgress: false,
        boxes: [],
        overlayVisible: false,
        phase: 'idle',
        statusText: deletionFailure ?? 'Ready',
      });
    }
  }

  setApiKeyInput(text: string): void {
    this.set({ apiKeyInput: text });
  }

  async saveKey(): Promise<void> {
    try {
      await saveApiKey(this.current.apiKeyInput);
    } catch (failure) {
      this.set({ statusText: errorText(failure) });
      return;
    }
    this.set({ apiKeyInput: '', apiKeySaved: true, statusText: 'API key saved' });
  }

  async clearKey(): Promise<void> {
    await this.stopCapture();
    try {
      await clearApiKey();
    } catch (failure) {
      this.set({ statusText: errorText(failure) });
      return;
    }
    this.set({ apiKeySaved: false, statusText: 'API key cleared' });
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
