import { describe, expect, it } from 'vitest';
import { captureConstraints, nextPhase, type CapturePhase, type PhaseEvent } from './capturePhase';

const PHASES: CapturePhase[] = ['idle', 'prompting', 'connecting', 'publishing', 'active', 'warming', 'stopping', 'error'];
// What a start or an overlay flow dispatches; a stop's own events are "stop" and "stopped".
const FLOW_EVENTS: PhaseEvent[] = ['recover', 'prompt', 'connect', 'publish', 'activate', 'warm'];

const through = (phase: CapturePhase, events: PhaseEvent[]) => events.reduce(nextPhase, phase);

describe('capture phases', () => {
  it.each<[string, CapturePhase, PhaseEvent[], CapturePhase]>([
    ['a start from "idle" runs to "active"', 'idle', ['recover', 'prompt', 'connect', 'publish', 'activate'], 'active'],
    ['a start from "error" prompts again', 'error', ['recover', 'prompt'], 'prompting'],
    ['a start whose overlay was hidden during the join ends warm', 'publishing', ['warm'], 'warming'],
    ['a hide and a show', 'active', ['warm', 'activate'], 'active'],
    ['a show while shown', 'active', ['activate'], 'active'],
    ['a stop of a hidden capture', 'warming', ['stop', 'stopped'], 'idle'],
    ['a stop while idle', 'idle', ['stop', 'stopped'], 'idle'],
    ['a stop in "error"', 'error', ['stop', 'stopped'], 'idle'],
    ['a start that failed, after its stop', 'connecting', ['stop', 'stopped', 'fail'], 'error'],
    ['a failed loading', 'idle', ['fail'], 'error'],
  ])('%s', (_name, phase, events, expected) => {
    expect(through(phase, events)).toBe(expected);
  });

  it('lets a stop take every phase but "idle" to "stopping"', () => {
    for (const phase of PHASES) {
      expect(nextPhase(phase, 'stop'), phase).toBe(phase === 'idle' ? 'idle' : 'stopping');
    }
  });

  it('lets no step of a start or of the overlay move a stop, or the idle state, anywhere but to a new start', () => {
    for (const event of FLOW_EVENTS) {
      expect(nextPhase('stopping', event), event).toBe('stopping');
      expect(nextPhase('idle', event), event).toBe(event === 'prompt' ? 'prompting' : 'idle');
    }
  });
});

describe('screen picker constraints', () => {
  it.each([
    ['fast', 1280, 720, 2, 5],
    ['balanced', 1600, 900, 3, 6],
    ['sharp', 1920, 1080, 5, 10],
    ['ultra', 1280, 720, 2, 5],
    [undefined, 1280, 720, 2, 5],
  ])('for %s ask for %sx%s at %s fps, at most %s', (quality, width, height, ideal, max) => {
    expect(captureConstraints(quality)).toEqual({
      width: { ideal: width },
      height: { ideal: height },
      frameRate: { ideal, max },
    });
  });
});
