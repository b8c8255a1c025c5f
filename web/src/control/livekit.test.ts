import { describe, expect, it } from 'vitest';
import { loadLivekit } from './livekit';
import { captureRoomOptions } from './roomOptions';

describe('LiveKit loaded on first use', () => {
  it('gives a working Room and Track, the same ones on every call', () => {
    const livekit = loadLivekit();
    expect(loadLivekit()).toBe(livekit);
    expect(livekit.Track.Source.ScreenShare).toBe('screen_share');
    const room = new livekit.Room(captureRoomOptions({ adaptiveStream: false, dynacast: false }));
    expect(room.state).toBe('disconnected');
    expect(room.localParticipant.getTrackPublications()).toEqual([]);
  });
});
