// Set at build time from the same setting as the native half's endpoint.
declare const __SERVICE_BASE_URL__: string;

// The keepalive period; 120000 except in the end-to-end test build.
declare const __KEEPALIVE_INTERVAL_MS__: number;

// A package evaluated on the first call of this function, not when the page loads (deferredModules.ts).
declare module 'deferred:livekit-client' {
  const evaluate: () => Pick<typeof import('livekit-client'), 'Room' | 'RoomEvent' | 'Track'>;
  export default evaluate;
}
