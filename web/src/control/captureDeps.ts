// What a capture needs of the web view and of LiveKit, and the real ones.
import type { Track } from 'livekit-client';
import type { ScreenVideoConstraints } from './capturePhase';
import { loadLivekit } from './livekit';
import { captureRoomOptions } from './roomOptions';

export const SCREEN_CAPTURE_UNAVAILABLE = 'Screen capture is not available in this window.';

/** The parts of a LiveKit room that the capture uses. */
export interface RoomLike {
  connect(url: string, token: string): Promise<void>;
  localParticipant: {
    publishTrack(
      track: MediaStreamTrack,
      options: { name: string; source: Track.Source; simulcast: boolean },
    ): Promise<unknown>;
  };
  disconnect(): Promise<void>;
}

export interface CaptureDeps {
  createRoom(options: { adaptiveStream: boolean; dynacast: boolean }): RoomLike;
  getDisplayMedia(options: { video: ScreenVideoConstraints; audio: false }): Promise<MediaStream>;
}

export const browserCaptureDeps: CaptureDeps = {
  createRoom: (options) => new (loadLivekit().Room)(captureRoomOptions(options)),
  getDisplayMedia: (options) => {
    const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
    if (!devices || typeof devices.getDisplayMedia !== 'function') {
      return Promise.reject(new Error(SCREEN_CAPTURE_UNAVAILABLE));
    }
    return devices.getDisplayMedia(options);
  },
};
