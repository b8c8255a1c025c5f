// One wrapper per application command; each hands back the native half's outcome unchanged.
import { invoke } from '../platform/platform';
import type { KeepaliveStreamResult, StreamSession } from './records';

export function hasApiKey(): Promise<boolean> {
  return invoke<boolean>('has_api_key', {});
}

/** The key goes as typed; the native half trims it. */
export async function saveApiKey(apiKey: string): Promise<void> {
  await invoke('save_api_key', { apiKey });
}

export async function clearApiKey(): Promise<void> {
  await invoke('clear_api_key', {});
}

/** No id and the empty id both leave the choice to the native half. */
export function createStream(modelId?: string | null): Promise<StreamSession> {
  return invoke<StreamSession>('create_stream', { args: { modelPreference: modelId ? modelId : null } });
}

export function keepaliveStream(streamId: string): Promise<KeepaliveStreamResult> {
  return invoke<KeepaliveStreamResult>('keepalive_stream', { streamId });
}

export async function deleteStream(streamId: string): Promise<void> {
  await invoke('delete_stream', { streamId });
}

/** The model's reply text, unchanged. */
export function translateFrame(streamId: string, modelId: string, targetLanguage: string): Promise<string> {
  return invoke<string>('translate_frame', { args: { streamId, modelId, targetLanguage } });
}

/** The monitor, by its output name, that the next screen the control window asks for shows. */
export async function setCaptureMonitor(name: string): Promise<void> {
  await invoke('set_capture_monitor', { name });
}
