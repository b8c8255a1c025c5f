// LiveKit is needed only once a capture starts; its top-level code is left out of the page's load.
import evaluateLivekit from 'deferred:livekit-client';

/** The LiveKit exports the capture uses, evaluated on the first call. */
export const loadLivekit = evaluateLivekit;
