// The control window's state as the view reads it: one record, changed by patches, with a snapshot per change.
import { initialControlState, type ControlState, type StateHost } from './controlState';

export class ControlStore implements StateHost {
  private readonly current: ControlState = initialControlState();
  private snapshot: Readonly<ControlState> | null = null;
  private readonly subscribers = new Set<() => void>();

  get state(): Readonly<ControlState> {
    return this.current;
  }

  set(patch: Partial<ControlState>): void {
    Object.assign(this.current, patch);
    this.snapshot = null;
    for (const subscriber of [...this.subscribers]) subscriber();
  }

  subscribe = (subscriber: () => void): (() => void) => {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  };

  getSnapshot = (): Readonly<ControlState> => {
    this.snapshot ??= { ...this.current };
    return this.snapshot;
  };
}
