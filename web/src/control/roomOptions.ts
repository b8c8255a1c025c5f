// The options of the capture's LiveKit room.
import type { RoomOptions } from 'livekit-client';

let closedAudioContext: AudioContext | undefined;

// The room opens and resumes an audio context at every connect unless it is handed one; the capture
// sends video only, so it gets a closed one, made once per page, which wakes no audio device.
function silentAudioContext(): AudioContext | undefined {
  if (closedAudioContext === undefined && typeof AudioContext === 'function') {
    closedAudioContext = new AudioContext();
    void closedAudioContext.close();
  }
  return closedAudioContext;
}

export function captureRoomOptions(options: { adaptiveStream: boolean; dynacast: boolean }): Partial<RoomOptions> {
  const audioContext = silentAudioContext();
  return audioContext ? { ...options, webAudioMix: { audioContext } } : { ...options };
}
