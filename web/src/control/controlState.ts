// What the control window's view draws; the capture under way keeps everything else of itself.
import type { ModelInfo, MonitorOption } from '../shared/records';
import type { Settings } from '../shared/settings';
import type { CapturePhase } from './capturePhase';

export interface ControlState {
  currentSettings: Settings | null;
  apiKeyInput: string;
  apiKeySaved: boolean;
  models: ModelInfo[];
  monitorOptions: MonitorOption[];
  /** The model of the stream session that the capture under way holds; null while it holds none. */
  sessionModelId: string | null;
  /** How many boxes the overlay was last sent. */
  regionCount: number;
  phase: CapturePhase;
  overlayVisible: boolean;
  statusText: string;
  /** A stop is under way: no start until it has deleted its stream. */
  stopInProgress: boolean;
  /** `clearKey` is waiting for the capture's streams to be deleted before the key goes. */
  clearKeyInProgress: boolean;
}

export function initialControlState(): ControlState {
  return {
    currentSettings: null,
    apiKeyInput: '',
    apiKeySaved: false,
    models: [],
    monitorOptions: [],
    sessionModelId: null,
    regionCount: 0,
    phase: 'idle',
    overlayVisible: false,
    statusText: 'Ready',
    stopInProgress: false,
    clearKeyInProgress: false,
  };
}

/** What a flow of the control window needs of the state's holder. */
export interface StateHost {
  readonly state: Readonly<ControlState>;
  set(patch: Partial<ControlState>): void;
}
