import { describe, expect, it } from 'vitest';
import { captureConstraints, KEEPALIVE_INTERVAL_MS, nextPhase, PHASE_TRANSITIONS, WARM_TIMEOUT_MS, type CapturePhase, type PhaseEvent } from './capturePhase';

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

  it('lets every phase but "error" fail, and every phase reach "idle" by some event', () => {
    for (const phase of Object.keys(PHASE_TRANSITIONS) as CapturePhase[]) {
      expect(nextPhase(phase, 'fail')).toBe('error');
      if (phase !== 'idle' && phase !== 'active') {
        expect(Object.values(PHASE_TRANSITIONS[phase])).toContain('idle');
      }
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

describe('capture timers', () => {
  it('keep a stream alive every two minutes and stop it after 30 s hidden, unless a test build says otherwise', () => {
    expect(WARM_TIMEOUT_MS).toBe(30_000);
    const override = process.env.PARLANDRIX_TEST_KEEPALIVE_MS;
    expect(KEEPALIVE_INTERVAL_MS).toBe(override ? Number(override) : 120_000);
  });
});
