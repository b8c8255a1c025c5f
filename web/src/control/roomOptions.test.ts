import { afterEach, describe, expect, it, vi } from 'vitest';

class RecordingAudioContext {
  static made: RecordingAudioContext[] = [];
  state: AudioContextState = 'suspended';
  constructor() {
    RecordingAudioContext.made.push(this);
  }
  resume = vi.fn(async () => {
    this.state = 'running';
  });
  close = vi.fn(async () => {
    this.state = 'closed';
  });
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  RecordingAudioContext.made = [];
});

describe('captureRoomOptions', () => {
  it('hands every room the same closed audio context, made once, and keeps the asked options', async () => {
    vi.stubGlobal('AudioContext', RecordingAudioContext);
    const { captureRoomOptions } = await import('./roomOptions');
    const first = captureRoomOptions({ adaptiveStream: false, dynacast: false });
    const second = captureRoomOptions({ adaptiveStream: false, dynacast: false });
    expect(first).toMatchObject({ adaptiveStream: false, dynacast: false });
    expect(RecordingAudioContext.made).toHaveLength(1);
    const [made] = RecordingAudioContext.made;
    expect(made.state).toBe('closed');
    expect(made.resume).not.toHaveBeenCalled();
    expect(first.webAudioMix).toEqual({ audioContext: made });
    expect(second.webAudioMix).toEqual({ audioContext: made });
  });

  it('leaves the audio alone where the web view has no audio context', async () => {
    vi.stubGlobal('AudioContext', undefined);
    const { captureRoomOptions } = await import('./roomOptions');
    expect(captureRoomOptions({ adaptiveStream: false, dynacast: false })).toEqual({ adaptiveStream: false, dynacast: false });
  });
});
