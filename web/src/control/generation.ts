// The one answer to "is this still mine?": every awaited step, answer, listener and timer of a capture passes through a
// generation, and once the generation has moved on, whatever began in it is stale and changes nothing.

export type TimerId = ReturnType<typeof setTimeout>;
export type TimerSlot = 'keepaliveTimer' | 'translateTimer' | 'warmTimer';

/** A step or answer is stale once the generation has moved past the one it began in. */
export function isStale(began: number, current: number): boolean {
  return began !== current;
}

/** The end of a step that finished stale: the flow ends there, and its caller hears nothing. */
export class StaleStep extends Error {
  constructor() {
    super('The capture or its loop has moved on.');
  }
}

export class Generation {
  private current = 0;
  private ended = false;
  private readonly timers = new Map<TimerSlot, TimerId>();
  private readonly children: Generation[] = [];
  private readonly stopped = new AbortController();

  /** A child moves on for good when its parent ends. */
  constructor(parent?: Generation) {
    parent?.children.push(this);
  }

  get live(): boolean {
    return !this.ended;
  }

  /** Aborts when the generation ends, for work that can be given up rather than only ignored. */
  get signal(): AbortSignal {
    return this.stopped.signal;
  }

  isCurrent(began: number): boolean {
    return !this.ended && !isStale(began, this.current);
  }

  /** Makes everything begun so far stale and cancels its timers; what begins next is current. */
  next(): void {
    this.current += 1;
    for (const slot of [...this.timers.keys()]) this.clearTimer(slot);
  }

  /** Stale for good, with every child. */
  end(): void {
    if (this.ended) return;
    this.ended = true;
    this.next();
    this.stopped.abort();
    for (const child of this.children) child.end();
  }

  /**
   * The outcome of one awaited step. When it finishes stale, a value it made is released (and waited for), and the
   * step ends with `StaleStep`; otherwise the value is kept, in the same turn as the check.
   */
  async step<T>(work: Promise<T>, keep?: (value: T) => void, release?: (value: T) => unknown): Promise<T> {
    const began = this.current;
    let value: T;
    try {
      value = await work;
    } catch (failure) {
      if (!this.isCurrent(began)) throw new StaleStep();
      throw failure;
    }
    if (!this.isCurrent(began)) {
      await release?.(value);
      throw new StaleStep();
    }
    keep?.(value);
    return value;
  }

  /** A listener that acts only while the generation it was made in is current. */
  guard(run: () => void): () => void {
    const began = this.current;
    return () => {
      if (this.isCurrent(began)) run();
    };
  }

  /** Runs `run` after `delayMs` (every `delayMs` when `repeat`), in place of the slot's timer; moving on cancels it. */
  startTimer(slot: TimerSlot, run: () => void, delayMs: number, repeat = false): void {
    if (this.ended) return;
    this.clearTimer(slot);
    const fire = () => {
      if (!repeat) this.timers.delete(slot);
      run();
    };
    this.timers.set(slot, repeat ? setInterval(fire, delayMs) : setTimeout(fire, delayMs));
  }

  clearTimer(slot: TimerSlot): void {
    const timer = this.timers.get(slot);
    if (timer === undefined) return;
    clearTimeout(timer);
    clearInterval(timer);
    this.timers.delete(slot);
  }

  /** The slot's timer, or none. */
  timer(slot: TimerSlot): TimerId | null {
    return this.timers.get(slot) ?? null;
  }
}
