// What a capture needs of the web view and of LiveKit, and the real ones.
import type { LocalTrackPublication, Room, Track } from 'livekit-client';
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

export interface RoomOptionsLike {
  adaptiveStream: boolean;
  dynacast: boolean;
}

export interface CaptureDeps {
  /** `lost` is called when the joined room is gone for good: the media server can no longer be reached. */
  createRoom(options: RoomOptionsLike, lost: () => void): RoomLike;
  getDisplayMedia(options: { video: ScreenVideoConstraints; audio: false }): Promise<MediaStream>;
}

/**
 * The room as the capture uses it, telling `lost` when it is gone for good once joined. LiveKit rejoins by itself
 * after a short outage (Reconnecting, then Reconnected, unpublishing and republishing the track without stopping
 * it); after about 48 s it gives up: it unpublishes the track, stops it (a track stopped by the page fires no
 * "ended") and disconnects. A join that fails is the connect's own failure, not a lost room, and once the capture
 * leaves the room itself nothing is told. It is told once.
 */
export function watchRoom(room: Room, lost: () => void): RoomLike {
  const { RoomEvent } = loadLivekit();
  let joined = false;
  let left = false;
  const tell = () => {
    if (!joined || left) return;
    left = true;
    lost();
  };
  room.on(RoomEvent.Disconnected, tell);
  room.on(RoomEvent.LocalTrackUnpublished, (publication: LocalTrackPublication) => {
    if (publication.track?.mediaStreamTrack.readyState === 'ended') tell();
  });
  return {
    connect: async (url, token) => {
      await room.connect(url, token);
      joined = true;
    },
    localParticipant: room.localParticipant,
    disconnect: () => {
      left = true;
      return room.disconnect();
    },
  };
}

export const browserCaptureDeps: CaptureDeps = {
  createRoom: (options, lost) => watchRoom(new (loadLivekit().Room)(captureRoomOptions(options)), lost),
  getDisplayMedia: (options) => {
    const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
    if (!devices || typeof devices.getDisplayMedia !== 'function') {
      return Promise.reject(new Error(SCREEN_CAPTURE_UNAVAILABLE));
    }
    return devices.getDisplayMedia(options);
  },
};
