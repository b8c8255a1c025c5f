// Records that pass between the control window, the overlay and the native half.

/** One model of the service's list as the page reads it. */
export interface ModelInfo {
  id: string;
  status?: string | null;
}

/** The stream session of a running capture, as create_stream returned it. */
export interface StreamSession {
  streamId: string;
  livekitUrl: string;
  livekitToken: string;
  expiresAtMs: number | null;
  ttlSeconds: number | null;
  modelId: string;
}

export interface KeepaliveStreamResult {
  livekitToken?: string | null;
  expiresAtMs?: number | null;
  ttlSeconds?: number | null;
}

/** One choice of the monitor that the overlay covers. */
export interface MonitorOption {
  id: string;
  label: string;
}

/** The payload of "overlay:set-bounds". */
export interface SetBoundsPayload {
  monitorId: string;
  /** The output name of the monitor the capture fixed at its start; the overlay covers that one when it is given. */
  monitorName?: string | null;
}

/** Fractions 0..1 of the captured frame. */
export interface BoundingBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One translated region of a frame, as the overlay draws it. */
export interface TranslationItem {
  id: string;
  sourceText: string;
  translatedText: string;
  sourceLanguage: string;
  confidence: number;
  bbox: BoundingBox;
}

/** Each value of a keepalive result that is neither null nor absent replaces the session's. */
export function mergeKeepalive(session: StreamSession, result: KeepaliveStreamResult): StreamSession {
  const merged = { ...session };
  if (result.livekitToken != null) merged.livekitToken = result.livekitToken;
  if (result.expiresAtMs != null) merged.expiresAtMs = result.expiresAtMs;
  if (result.ttlSeconds != null) merged.ttlSeconds = result.ttlSeconds;
  return merged;
}
