import { afterEach, describe, expect, it, vi } from 'vitest';

class RecordingOfflineContext {
  static made: RecordingOfflineContext[] = [];
  state: AudioContextState = 'suspended';
  constructor(
    readonly channels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    RecordingOfflineContext.made.push(this);
  }
  startRendering = vi.fn(async () => {
    this.state = 'closed';
  });
}

const realtime = vi.fn();

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  RecordingOfflineContext.made = [];
  realtime.mockClear();
});

describe('captureRoomOptions', () => {
  it('hands every room the same offline audio context, made and rendered once, and no realtime one', async () => {
    vi.stubGlobal('OfflineAudioContext', RecordingOfflineContext);
    vi.stubGlobal('AudioContext', realtime);
    const { captureRoomOptions } = await import('./roomOptions');
    const first = captureRoomOptions({ adaptiveStream: false, dynacast: false });
    const second = captureRoomOptions({ adaptiveStream: false, dynacast: false });
    expect(first).toMatchObject({ adaptiveStream: false, dynacast: false });
    expect(RecordingOfflineContext.made).toHaveLength(1);
    const [made] = RecordingOfflineContext.made;
    expect(made.startRendering).toHaveBeenCalledTimes(1);
    expect(made.state).toBe('closed');
    expect(first.webAudioMix).toEqual({ audioContext: made });
    expect(second.webAudioMix).toEqual({ audioContext: made });
    expect(realtime).not.toHaveBeenCalled();
  });

  it('leaves the audio alone where the web view has no audio at all', async () => {
    vi.stubGlobal('OfflineAudioContext', undefined);
    const { captureRoomOptions } = await import('./roomOptions');
    expect(captureRoomOptions({ adaptiveStream: false, dynacast: false })).toEqual({ adaptiveStream: false, dynacast: false });
  });
});
