// Set at build time from the same setting as the native half's endpoint.
declare const __SERVICE_BASE_URL__: string;
