// The capture's phases, the events that move between them, and what each quality asks the picker for.

export type CapturePhase =
  | 'idle'
  | 'prompting'
  | 'connecting'
  | 'publishing'
  | 'active'
  | 'warming'
  | 'stopping'
  | 'error';

export type PhaseEvent =
  | 'prompt'
  | 'connect'
  | 'publish'
  | 'activate'
  | 'warm'
  | 'stop'
  | 'stopped'
  | 'fail'
  | 'recover';

// Every phase change of the control window goes through this table. A stop moves every phase but "idle" to
// "stopping", and a start whose overlay the user hid during the join goes from "publishing" straight to "warming".
export const PHASE_TRANSITIONS: Readonly<Record<CapturePhase, Partial<Record<PhaseEvent, CapturePhase>>>> = {
  idle: { prompt: 'prompting', fail: 'error' },
  prompting: { connect: 'connecting', stop: 'stopping', stopped: 'idle', fail: 'error' },
  connecting: { publish: 'publishing', stop: 'stopping', stopped: 'idle', fail: 'error' },
  publishing: { activate: 'active', warm: 'warming', stop: 'stopping', stopped: 'idle', fail: 'error' },
  active: { warm: 'warming', stop: 'stopping', fail: 'error' },
  warming: { activate: 'active', stop: 'stopping', stopped: 'idle', fail: 'error' },
  stopping: { stopped: 'idle', fail: 'error' },
  error: { stop: 'stopping', stopped: 'idle', recover: 'idle' },
};

export function nextPhase(phase: CapturePhase, event: PhaseEvent): CapturePhase {
  return PHASE_TRANSITIONS[phase][event] ?? phase;
}

export interface ScreenVideoConstraints {
  width: { ideal: number };
  height: { ideal: number };
  frameRate: { ideal: number; max: number };
}

export function captureConstraints(quality: unknown): ScreenVideoConstraints {
  switch (quality) {
    case 'balanced':
      return { width: { ideal: 1600 }, height: { ideal: 900 }, frameRate: { ideal: 3, max: 6 } };
    case 'sharp':
      return { width: { ideal: 1920 }, height: { ideal: 1080 }, frameRate: { ideal: 5, max: 10 } };
    default:
      return { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 2, max: 5 } };
  }
}

/** How long the overlay may stay hidden before the capture stops. */
export const WARM_TIMEOUT_MS = 30_000;

/** The keepalive period; only the end-to-end test build shortens it. */
export const KEEPALIVE_INTERVAL_MS: number = __KEEPALIVE_INTERVAL_MS__;
