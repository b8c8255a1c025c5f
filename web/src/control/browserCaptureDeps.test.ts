import { afterEach, describe, expect, it, vi } from 'vitest';
import { browserCaptureDeps, SCREEN_CAPTURE_UNAVAILABLE } from './captureDeps';
import { captureConstraints } from './capturePhase';

const options = { video: captureConstraints('fast'), audio: false as const };

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the web view\'s screen picker', () => {
  it.each([
    ['no media devices', undefined],
    ['media devices without a screen picker', {}],
    ['a screen picker that is not a function', { getDisplayMedia: 'no' }],
  ])('with %s fails with the unavailable text', async (_name, mediaDevices) => {
    vi.stubGlobal('navigator', { mediaDevices });
    await expect(browserCaptureDeps.getDisplayMedia(options)).rejects.toThrow(SCREEN_CAPTURE_UNAVAILABLE);
  });

  it('is asked with the constraints as given and hands back its stream and its failure unchanged', async () => {
    const stream = { id: 'screen' } as unknown as MediaStream;
    const denied = new DOMException('Permission denied', 'NotAllowedError');
    const getDisplayMedia = vi.fn().mockResolvedValueOnce(stream).mockRejectedValueOnce(denied);
    vi.stubGlobal('navigator', { mediaDevices: { getDisplayMedia } });
    await expect(browserCaptureDeps.getDisplayMedia(options)).resolves.toBe(stream);
    await expect(browserCaptureDeps.getDisplayMedia(options)).rejects.toBe(denied);
    expect(getDisplayMedia.mock.calls).toEqual([[options], [options]]);
  });
});
