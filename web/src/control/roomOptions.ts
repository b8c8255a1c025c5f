// The options of the capture's LiveKit room.
import type { RoomOptions } from 'livekit-client';

let silentContext: AudioContext | undefined;

// The room makes and resumes a realtime audio context at every connect unless it is handed one, and even a
// closed realtime context starts the engine's audio process. The capture sends video only, so the room gets
// an offline context, made once per page, that renders its one frame and never reaches a device. The room
// only reads its state: it publishes no audio and this app attaches no remote track to play.
function offlineAudioContext(): AudioContext | undefined {
  if (silentContext === undefined && typeof OfflineAudioContext === 'function') {
    const offline = new OfflineAudioContext(1, 1, 8000);
    void offline.startRendering();
    silentContext = offline as unknown as AudioContext;
  }
  return silentContext;
}

export function captureRoomOptions(options: { adaptiveStream: boolean; dynacast: boolean }): Partial<RoomOptions> {
  const audioContext = offlineAudioContext();
  return audioContext ? { ...options, webAudioMix: { audioContext } } : { ...options };
}
