import { describe, expect, it } from 'vitest';
import { captureConstraints, nextPhase, type CapturePhase, type PhaseEvent } from './capturePhase';

const PHASES: CapturePhase[] = ['idle', 'prompting', 'connecting', 'publishing', 'active', 'warming', 'stopping', 'error'];
const EVENTS: PhaseEvent[] = ['prompt', 'connect', 'publish', 'activate', 'warm', 'stop', 'stopped', 'fail', 'recover'];

describe('capture phases', () => {
  it.each<[CapturePhase, PhaseEvent, CapturePhase]>([
    ['idle', 'prompt', 'prompting'],
    ['error', 'recover', 'idle'],
    ['idle', 'recover', 'idle'],
    ['prompting', 'connect', 'connecting'],
    ['connecting', 'publish', 'publishing'],
    ['publishing', 'activate', 'active'],
    ['active', 'warm', 'warming'],
    ['warming', 'activate', 'active'],
    ['warming', 'warm', 'warming'],
    ['stopping', 'prompt', 'stopping'],
    ['idle', 'connect', 'idle'],
    ['error', 'fail', 'error'],
    ['active', 'stopped', 'active'],
  ])('%s on "%s" becomes %s', (phase, event, expected) => {
    expect(nextPhase(phase, event)).toBe(expected);
  });

  it('lets every phase fail into "error", and leaves none from which "idle" cannot be reached', () => {
    for (const phase of PHASES) {
      expect(nextPhase(phase, 'fail')).toBe('error');
      const seen = new Set<CapturePhase>([phase]);
      for (const from of seen) for (const event of EVENTS) seen.add(nextPhase(from, event));
      expect(seen.has('idle'), phase).toBe(true);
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
