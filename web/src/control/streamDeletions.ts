// Deleting the streams of the control window's captures. A failure's text goes to the status, and the last one since
// a stop began stays for that stop's end and for a clear of the key: the stream lives on at the service until it expires.
import { deleteStream } from '../shared/commands';
import { errorText } from '../shared/errorText';
import type { StateHost } from './controlState';

export class StreamDeletions {
  private failed: string | null = null;

  constructor(private readonly store: StateHost) {}

  get failure(): string | null {
    return this.failed;
  }

  stopBegins(): void {
    this.failed = null;
  }

  async delete(streamId: string): Promise<void> {
    try {
      await deleteStream(streamId);
    } catch (failure) {
      this.failed = errorText(failure);
      this.store.set({ statusText: this.failed });
    }
  }
}
