// Saving and clearing the API key. A clear first ends the capture and waits until no stream is being made or
// deleted any more: each of those needs the key.
import { clearApiKey, saveApiKey } from '../shared/commands';
import { errorText } from '../shared/errorText';
import type { ControlStore } from './controlStore';

/** What the key flows need of the capture side. */
export interface KeyedCapture {
  stopCapture(): Promise<void>;
  /** The text of a deletion that failed since the last stop began. */
  readonly deletionFailure: string | null;
}

export class ApiKeyFlows {
  // Stops, and stream creations with the deletion that follows when their start was cancelled.
  private readonly keyedWork = new Set<Promise<unknown>>();
  private clearsRunning = 0;
  private keySavesIssued = 0;

  constructor(
    private readonly store: ControlStore,
    private readonly capture: KeyedCapture,
  ) {}

  holdKey<T>(work: Promise<T>): Promise<T> {
    this.keyedWork.add(work);
    const done = () => this.keyedWork.delete(work);
    work.then(done, done);
    return work;
  }

  async saveKey(): Promise<void> {
    this.keySavesIssued += 1;
    try {
      await saveApiKey(this.store.state.apiKeyInput);
    } catch (failure) {
      this.store.set({ statusText: errorText(failure) });
      return;
    }
    this.store.set({ apiKeyInput: '', apiKeySaved: true, statusText: 'API key saved' });
  }

  async clearKey(): Promise<void> {
    this.clearsRunning += 1;
    this.store.set({ clearKeyInProgress: true });
    const savesBefore = this.keySavesIssued;
    try {
      await this.capture.stopCapture();
      while (this.keyedWork.size > 0) await Promise.allSettled([...this.keyedWork]);
      // A key saved while the capture was being released is the user's later word, and clearing would erase it.
      if (this.keySavesIssued !== savesBefore) return;
      try {
        await clearApiKey();
      } catch (failure) {
        this.store.set({ statusText: errorText(failure) });
        return;
      }
      // A deletion that failed on the way keeps its text: the stream lives on at the service until it expires.
      this.store.set({ apiKeySaved: false, statusText: this.capture.deletionFailure ?? 'API key cleared' });
    } finally {
      this.clearsRunning -= 1;
      this.store.set({ clearKeyInProgress: this.clearsRunning > 0 });
    }
  }
}
