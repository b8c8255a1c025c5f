// The control window: its store, the user's actions routed to the capture under way, and the key flows.
import { getAllWindows, listen, type AppWindow, type Release } from '../platform/platform';
import { OVERLAY_LABEL, EVENTS } from '../shared/events';
import { chooseModel, refreshModels, refreshModelsWithin, START_LIST_WAIT_MS } from '../shared/models';
import { loadMonitors, monitorFieldOptions, MonitorLabels } from '../shared/monitors';
import type { ModelInfo, MonitorOption } from '../shared/records';
import type { Settings } from '../shared/settings';
import { ApiKeyFlows } from './apiKeyFlows';
import { browserCaptureDeps, type CaptureDeps } from './captureDeps';
import { CaptureSession, NO_CAPTURE, type CaptureFacts, type CaptureHost } from './captureSession';
import { loadControlWindow } from './controlLoading';
import { applySettings, setSetting } from './controlSettings';
import type { ControlState } from './controlState';
import { ControlStore } from './controlStore';
import { StreamDeletions } from './streamDeletions';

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
  private readonly deletions = new StreamDeletions(this.store);
  private readonly captureHost: CaptureHost;
  // The capture under way, from its start to the end of its stop; a stop with none under way runs one of its own.
  private capture: CaptureSession | null = null;
  private overlayWindow: AppWindow | null = null;
  private loadStarted = false;
  /** What the Monitor field called each monitor while it was connected. */
  readonly monitorLabels = new MonitorLabels();

  constructor(deps: CaptureDeps = browserCaptureDeps) {
    this.keys = new ApiKeyFlows(this.store, this);
    this.captureHost = {
      store: this.store,
      deps,
      deletions: this.deletions,
      getOverlayWindow: () => this.getOverlayWindow(),
      // A held list request must not hold the start; it goes on with the last list.
      refreshModels: (cancel) => refreshModelsWithin(START_LIST_WAIT_MS, (models) => this.store.set({ models }), cancel),
      holdKey: (work) => this.keys.holdKey(work),
      monitorLabels: this.monitorLabels,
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

  /** The capture under way, including its stop; none once that stop has ended. */
  get currentCapture(): CaptureSession | null {
    if (this.capture?.over) this.capture = null;
    return this.capture;
  }

  /** What the capture under way holds besides what the view draws, for tests and diagnostics. */
  get captureFacts(): Readonly<CaptureFacts> {
    return this.currentCapture?.facts ?? NO_CAPTURE;
  }

  /** The text of a deletion that failed since the last stop began; the stop's end and a clear keep it. */
  get deletionFailure(): string | null {
    return this.deletions.failure;
  }

  private refreshModels(): Promise<ModelInfo[]> {
    return refreshModels((models) => this.store.set({ models }));
  }

  /** Runs once per controller, however often the window's view mounts. */
  load(): Promise<void> {
    if (this.loadStarted) return Promise.resolve();
    this.loadStarted = true;
    return loadControlWindow(this.store, () => this.refreshModels(), (options) => this.keepMonitors(options));
  }

  private keepMonitors(options: MonitorOption[]): void {
    this.monitorLabels.remember(options);
    this.store.set({ monitorOptions: options });
  }

  /** The Monitor field's options: the monitors connected now, and the one the setting names when it is not. */
  monitorField(state: Readonly<ControlState> = this.store.state): MonitorOption[] {
    return monitorFieldOptions(state.monitorOptions, state.currentSettings?.overlayMonitorId, this.monitorLabels);
  }

  /**
   * The monitors changed (or the window gained the focus, when a change may have gone unheard): the Monitor field
   * lists them as they are now, and a capture under way checks that its monitor is still there and where.
   */
  monitorsChanged(): Promise<void> {
    const field = loadMonitors((options) => this.keepMonitors(options));
    const capture = this.currentCapture?.monitorsChanged() ?? Promise.resolve();
    return Promise.all([field, capture]).then(ignore);
  }

  /** With a capture under way, Start asks for the overlay shown; a show that fails is not the button's to report. */
  startCapture(): Promise<void> {
    const capture = this.currentCapture;
    if (capture) return capture.want('shown').catch(ignore);
    const settings = this.store.state.currentSettings;
    if (!settings || !this.canStart) return Promise.resolve();
    this.capture = new CaptureSession(this.captureHost);
    return this.capture.start(settings);
  }

  toggleOverlay(): Promise<void> {
    return this.currentCapture?.toggle() ?? this.startCapture();
  }

  showOverlay(): Promise<void> {
    return this.currentCapture?.want('shown') ?? Promise.resolve();
  }

  hideOverlay(): Promise<void> {
    return this.currentCapture?.want('hidden') ?? Promise.resolve();
  }

  /** A stop with no capture under way still clears and hides the overlay, which an earlier stop may have left up. */
  stopCapture(): Promise<void> {
    this.capture = this.currentCapture ?? new CaptureSession(this.captureHost);
    return this.capture.stop();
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
    if (this.overlayWindow) return this.overlayWindow;
    const overlay = (await getAllWindows()).find((window) => window.label === OVERLAY_LABEL) ?? null;
    if (overlay) this.overlayWindow = overlay;
    return overlay;
  }

  /** Subscribes to the four native events and the window's focus; the release undoes them all. */
  listenNativeEvents(): Release {
    const releases = [
      listen(EVENTS.toggleOverlay, () => void this.toggleOverlay().catch(ignore)),
      listen(EVENTS.trayStopCapture, () => void this.stopCapture()),
      listen(EVENTS.quitRequested, () => void this.stopCapture()),
      listen(EVENTS.monitorsChanged, () => void this.monitorsChanged().catch(ignore)),
    ];
    const focused = () => void this.monitorsChanged().catch(ignore);
    window.addEventListener('focus', focused);
    return () => {
      releases.forEach((release) => release());
      window.removeEventListener('focus', focused);
    };
  }

  /** The control window's view going away releases a capture that still runs. */
  dispose(): void {
    const { sessionModelId, phase } = this.store.state;
    if (this.currentCapture || sessionModelId !== null || (phase !== 'idle' && phase !== 'error')) void this.stopCapture();
  }
}
