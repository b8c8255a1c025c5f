import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Generation, StaleStep } from './generation';
import { deferred } from './captureTestBed';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('generation', () => {
  it.each<[string, () => { generation: Generation; move(): void }]>([
    ['moved on', () => {
      const generation = new Generation();
      return { generation, move: () => generation.next() };
    }],
    ['ended', () => {
      const generation = new Generation();
      return { generation, move: () => generation.end() };
    }],
    ['ended through its parent', () => {
      const parent = new Generation();
      return { generation: new Generation(parent), move: () => parent.end() };
    }],
  ])('when %s during a step, releases what the step made, waits for that, and ends it stale', async (_name, make) => {
    const { generation, move } = make();
    const made = deferred<string>();
    const release = deferred<void>();
    const kept: string[] = [];
    const released: string[] = [];
    const step = generation.step(made.promise, (value) => kept.push(value), (value) => {
      released.push(value);
      return release.promise;
    });
    let settled = false;
    void step.catch(() => (settled = true));
    move();
    made.resolve('stream-1');
    await vi.advanceTimersByTimeAsync(0);
    expect(released).toEqual(['stream-1']);
    expect(settled).toBe(false);
    release.resolve();
    await expect(step).rejects.toBeInstanceOf(StaleStep);
    expect(kept).toEqual([]);
  });

  it('keeps the value of a current step and hands a failure on; a failure in hand after the move is stale', async () => {
    const generation = new Generation();
    const kept: number[] = [];
    await expect(generation.step(Promise.resolve(5), (value) => kept.push(value))).resolves.toBe(5);
    expect(kept).toEqual([5]);
    await expect(generation.step(Promise.reject(new Error('refused')))).rejects.toThrow('refused');

    const failing = deferred<number>();
    const step = generation.step(failing.promise);
    generation.next();
    failing.reject(new Error('refused late'));
    await expect(step).rejects.toBeInstanceOf(StaleStep);
    await expect(generation.step(Promise.resolve(6))).resolves.toBe(6);
  });

  it('cancels its timers when it moves on, refuses new ones once ended, and ends its children', async () => {
    const parent = new Generation();
    const child = new Generation(parent);
    const fired: string[] = [];
    parent.startTimer('warmTimer', () => fired.push('warm'), 100);
    child.startTimer('translateTimer', () => fired.push('translate'), 100);
    child.next();
    await vi.advanceTimersByTimeAsync(100);
    expect(fired).toEqual(['warm']);
    expect(parent.timer('warmTimer')).toBeNull();

    parent.startTimer('keepaliveTimer', () => fired.push('keepalive'), 50, true);
    const heard = vi.fn();
    const listener = child.guard(heard);
    parent.end();
    child.startTimer('translateTimer', () => fired.push('late'), 0);
    listener();
    await vi.advanceTimersByTimeAsync(500);
    expect(fired).toEqual(['warm']);
    expect(heard).not.toHaveBeenCalled();
    expect(child.live).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
