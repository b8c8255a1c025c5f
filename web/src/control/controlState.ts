// Everything the control window holds; flows read it at the moment they run.
import type { Track } from 'livekit-client';
import type { AppWindow } from '../platform/platform';
import type { ModelInfo, MonitorOption, StreamSession, TranslationItem } from '../shared/records';
import type { Settings } from '../shared/settings';
import type { CapturePhase } from './capturePhase';

export type TimerId = ReturnType<typeof setTimeout>;
export type TimerSlot = 'keepaliveTimer' | 'translateTimer' | 'warmTimer';

/** The parts of a LiveKit room that the capture uses. */
export interface RoomLike {
  connect(url: string, token: string): Promise<void>;
  localParticipant: {
    publishTrack(
      track: MediaStreamTrack,
      options: { name: string; source: Track.Source; simulcast: boolean },
    ): Promise<unknown>;
  };
  disconnect(): Promise<void>;
}

export interface ControlState {
  currentSettings: Settings | null;
  apiKeyInput: string;
  apiKeySaved: boolean;
  models: ModelInfo[];
  monitorOptions: MonitorOption[];
  session: StreamSession | null;
  boxes: TranslationItem[];
  phase: CapturePhase;
  overlayVisible: boolean;
  statusText: string;
  captureStream: MediaStream | null;
  room: RoomLike | null;
  overlayWindow: AppWindow | null;
  keepaliveTimer: TimerId | null;
  translateTimer: TimerId | null;
  warmTimer: TimerId | null;
  loopActive: boolean;
  inFlight: boolean;
  stopInProgress: boolean;
  /** `clearKey` is waiting for the capture's streams to be deleted before the key goes. */
  clearKeyInProgress: boolean;
  requestCounter: number;
  currentRequestId: number;
}

export function initialControlState(): ControlState {
  return {
    currentSettings: null,
    apiKeyInput: '',
    apiKeySaved: false,
    models: [],
    monitorOptions: [],
    session: null,
    boxes: [],
    phase: 'idle',
    overlayVisible: false,
    statusText: 'Ready',
    captureStream: null,
    room: null,
    overlayWindow: null,
    keepaliveTimer: null,
    translateTimer: null,
    warmTimer: null,
    loopActive: false,
    inFlight: false,
    stopInProgress: false,
    clearKeyInProgress: false,
    requestCounter: 0,
    currentRequestId: 0,
  };
}

/** What a flow of the control window needs of the state's holder. */
export interface StateHost {
  readonly state: Readonly<ControlState>;
  set(patch: Partial<ControlState>): void;
  clearTimer(slot: TimerSlot): void;
}

/** A holder that also runs timers: the capture under way, whose timers and writes end with it. */
export interface TimerHost extends StateHost {
  /** Runs `run` after `delayMs` (every `delayMs` when `repeat`), in place of the slot's timer. */
  startTimer(slot: TimerSlot, run: () => void, delayMs: number, repeat?: boolean): void;
}
