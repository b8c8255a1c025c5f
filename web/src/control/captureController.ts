// The control window: its store, and the user's actions routed to the capture under way, the stop and the key flows.
import { getAllWindows, listen, type AppWindow, type Release } from '../platform/platform';
import { deleteStream } from '../shared/commands';
import { errorText } from '../shared/errorText';
import { EVENTS, OVERLAY_LABEL } from '../shared/events';
import { chooseModel, refreshModels, refreshModelsWithin, START_LIST_WAIT_MS } from '../shared/models';
import type { ModelInfo } from '../shared/records';
import type { Settings } from '../shared/settings';
import { ApiKeyFlows } from './apiKeyFlows';
import { browserCaptureDeps, type CaptureDeps } from './captureDeps';
import { nextPhase, type CapturePhase, type PhaseEvent } from './capturePhase';
import { CaptureSession, type CaptureHost } from './captureSession';
import { loadControlWindow } from './controlLoading';
import { applySettings, setSetting } from './controlSettings';
import type { ControlState } from './controlState';
import { ControlStore } from './controlStore';
import { pauseLoop, releaseLoopRequest } from './translateLoop';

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

const ignore = () => undefined;

export class CaptureController {
  readonly store = new ControlStore();
  private readonly keys: ApiKeyFlows;
  private readonly captureHost: CaptureHost;
  // The capture from its start until a stop begins; none while idle, in "error" and during a stop.
  private capture: CaptureSession | null = null;
  private loadStarted = false;
  private failedDeletion: string | null = null;

  constructor(deps: CaptureDeps = browserCaptureDeps) {
    this.keys = new ApiKeyFlows(this.store, this);
    this.captureHost = {
      store: this.store,
      deps,
      getOverlayWindow: () => this.getOverlayWindow(),
      // A held list request must not hold the start; it goes on with the last list.
      refreshModels: () => refreshModelsWithin(START_LIST_WAIT_MS, (models) => this.store.set({ models })),
      stopCapture: () => this.stopCapture(),
      holdKey: (work) => this.keys.holdKey(work),
      deleteStream: (streamId) => this.deleteSessionStream(streamId),
      startFailed: (text) => this.startFailed(text),
    };
  }

  get state(): Readonly<ControlState> {
    return this.store.state;
  }

  subscribe = (subscriber: () => void): (() => void) => this.store.subscribe(subscriber);

  getSnapshot = (): Readonly<ControlState> => this.store.getSnapshot();

  get canStart(): boolean {
    return deriveCanStart(this.store.state);
  }

  get chosenModel(): string | undefined {
    return deriveChosenModel(this.store.state);
  }

  /** The capture under way, for the tests of its loop. */
  get currentCapture(): CaptureSession | null {
    return this.capture;
  }

  /** The text of a deletion that failed since the last stop began; the stop's end and a clear keep it. */
  get deletionFailure(): string | null {
    return this.failedDeletion;
  }

  private phaseAfter(event: PhaseEvent): CapturePhase {
    return nextPhase(this.store.state.phase, event);
  }

  private refreshModels(): Promise<ModelInfo[]> {
    return refreshModels((models) => this.store.set({ models }));
  }

  /** Runs once per controller, however often the window's view mounts. */
  load(): Promise<void> {
    if (this.loadStarted) return Promise.resolve();
    this.loadStarted = true;
    return loadControlWindow(this.store, () => this.refreshModels());
  }

  /** With a capture under way, Start asks for the overlay shown; a show that fails is not the button's to report. */
  startCapture(): Promise<void> {
    if (this.capture) return this.capture.want('shown').catch(ignore);
    const settings = this.store.state.currentSettings;
    if (!settings || !this.canStart) return Promise.resolve();
    this.capture = new CaptureSession(this.captureHost, settings);
    return this.capture.start();
  }

  toggleOverlay(): Promise<void> {
    return this.capture ? this.capture.toggle() : this.startCapture();
  }

  showOverlay(): Promise<void> {
    return this.capture?.want('shown') ?? Promise.resolve();
  }

  hideOverlay(): Promise<void> {
    return this.capture?.want('hidden') ?? Promise.resolve();
  }

  private startFailed(text: string): void {
    // A capture begun since has the phase and the status.
    if (this.capture || this.store.state.stopInProgress) return;
    this.store.set({ phase: this.phaseAfter('fail'), statusText: text });
  }

  /** A stop that begins while another runs ends at once; a clear of the key waits for the running one. */
  stopCapture(): Promise<void> {
    if (this.store.state.stopInProgress) return Promise.resolve();
    return this.keys.holdKey(this.runStop());
  }

  private async runStop(): Promise<void> {
    const capture = this.capture;
    this.capture = null;
    capture?.end();
    this.failedDeletion = null;
    this.store.set({ stopInProgress: true, phase: this.phaseAfter('stop'), statusText: 'Stopping' });
    try {
      try {
        await pauseLoop(this.store);
      } catch {
        // The screen must stop being published even when the overlay cannot be told to clear.
      }
      releaseLoopRequest(this.store);
      try {
        const overlay = await this.getOverlayWindow();
        if (overlay) await overlay.hide();
      } catch {
        // Hiding is best effort during a stop.
      }
      this.store.set({ overlayVisible: false });
      capture?.releaseMedia();
      this.store.set({ captureStream: null, room: null });
      const session = this.store.state.session;
      this.store.set({ session: null });
      if (session) await this.deleteSessionStream(session.streamId);
    } finally {
      this.store.set({
        loopActive: false,
        stopInProgress: false,
        boxes: [],
        overlayVisible: false,
        phase: this.phaseAfter('stopped'),
        statusText: this.failedDeletion ?? 'Ready',
      });
    }
  }

  private async deleteSessionStream(streamId: string): Promise<void> {
    try {
      await deleteStream(streamId);
    } catch (failure) {
      this.failedDeletion = errorText(failure);
      this.store.set({ statusText: this.failedDeletion });
    }
  }

  setApiKeyInput(text: string): void {
    this.store.set({ apiKeyInput: text });
  }

  saveKey(): Promise<void> {
    return this.keys.saveKey();
  }

  clearKey(): Promise<void> {
    return this.keys.clearKey();
  }

  setSetting(key: keyof Settings & string, value: unknown): void {
    setSetting(this.store, key, value);
  }

  applySettings(settings: Settings): void {
    applySettings(this.store, settings);
  }

  async getOverlayWindow(): Promise<AppWindow | null> {
    const stored = this.store.state.overlayWindow;
    if (stored) return stored;
    const overlay = (await getAllWindows()).find((window) => window.label === OVERLAY_LABEL) ?? null;
    if (overlay) this.store.set({ overlayWindow: overlay });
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
    const { session, phase } = this.store.state;
    if (this.capture || session || (phase !== 'idle' && phase !== 'error')) void this.stopCapture();
  }
}
