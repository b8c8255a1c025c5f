// The page's own model list and its choice of a ready model.
import { errorText } from './errorText';
import type { ModelInfo } from './records';

export const BUILT_IN_MODEL_ORDER = [
  'Qwen/Qwen3.6-27B-FP8',
  'Hcompany/Holo3-35B-A3B',
  'Qwen/Qwen3.6-35B-A3B-FP8',
  'google/gemma-4-26B-A4B-it',
  'google/gemma-4-31B-it',
] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A malformed list or entry is dropped rather than failing, so the chips and the choice keep working.
function readModelList(body: unknown): ModelInfo[] {
  const data = isRecord(body) ? body.data : undefined;
  if (!Array.isArray(data)) return [];
  const models: ModelInfo[] = [];
  for (const entry of data) {
    if (!isRecord(entry) || typeof entry.id !== 'string') continue;
    const status = entry.status;
    if (status !== undefined && status !== null && typeof status !== 'string') continue;
    models.push({ id: entry.id, status: status ?? null });
  }
  return models;
}

/**
 * The most of a model list that the page reads, counted after the web view has undone any content
 * encoding: the native half's bound on a body. A real list of a few models is a few KiB.
 */
export const MAX_MODEL_LIST_BYTES = 4 * 1024 * 1024;
export const MODEL_LIST_TOO_LARGE_TEXT = 'Could not list Tessaline models: the list is larger than 4 MiB.';

// The body as text, read no further than the bound: past it reading stops and the rest is never fetched.
async function readBoundedText(response: Response): Promise<string> {
  const reader = response.body?.getReader();
  if (!reader) return '';
  const chunks: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.byteLength;
    if (length > MAX_MODEL_LIST_BYTES) {
      reader.cancel().catch(() => undefined);
      throw new Error(MODEL_LIST_TOO_LARGE_TEXT);
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

/** The service's public model list, asked for without a key; `signal` gives the request up. */
export async function listModels(signal?: AbortSignal): Promise<ModelInfo[]> {
  let response: Response;
  try {
    const url = `${__SERVICE_BASE_URL__}/models`;
    response = await (signal ? fetch(url, { signal }) : fetch(url));
  } catch (failure) {
    // The web view's own text ("Failed to fetch") does not say what could not be fetched.
    throw new Error(`Couldn't reach Tessaline to list the models: ${errorText(failure)}`);
  }
  if (!response.ok) {
    response.body?.cancel().catch(() => undefined);
    throw new Error(`Could not list Tessaline models (${response.status}).`);
  }
  return readModelList(JSON.parse(await readBoundedText(response)));
}

export function isModelReady(model: ModelInfo): boolean {
  return model.status == null || model.status.toLowerCase() === 'ready';
}

function hasReady(models: readonly ModelInfo[], id: string): boolean {
  return models.some((model) => model.id === id && isModelReady(model));
}

/** The preferred model when it is ready, else the first ready model of the built-in order. */
export function chooseModel(models: readonly ModelInfo[], preferred?: string | null): string | undefined {
  if (preferred && hasReady(models, preferred)) return preferred;
  return BUILT_IN_MODEL_ORDER.find((id) => hasReady(models, id));
}

/** The next ready model after the current one in the built-in order; never wraps around. */
export function nextFallbackModel(models: readonly ModelInfo[], currentId: string): string | undefined {
  const index = (BUILT_IN_MODEL_ORDER as readonly string[]).indexOf(currentId);
  return BUILT_IN_MODEL_ORDER.slice(index + 1).find((id) => hasReady(models, id));
}

/** Lists the models and hands the list to `keep`; a failed list keeps nothing and fails. */
export async function refreshModels(keep: (models: ModelInfo[]) => void): Promise<ModelInfo[]> {
  const models = await listModels();
  keep(models);
  return models;
}

/**
 * How long a start waits for the list before it goes on with the last one. The list is one small
 * request that a working service answers in well under a second; the user has picked a screen and
 * is waiting, and without a list the native half chooses the model itself.
 */
export const START_LIST_WAIT_MS = 5000;

function listWaitText(waitMs: number): string {
  return `Tessaline did not list the models within ${waitMs / 1000} s.`;
}

/**
 * As `refreshModels`, but the request is given up after `waitMs`, failing as a failed list does; `cancel` gives it up
 * at once (its start has stopped), so nothing of it outlives the caller.
 */
export async function refreshModelsWithin(
  waitMs: number,
  keep: (models: ModelInfo[]) => void,
  cancel?: AbortSignal,
): Promise<ModelInfo[]> {
  const giveUp = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let cancelled: (() => void) | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      giveUp.abort();
      reject(new Error(listWaitText(waitMs)));
    }, waitMs);
    cancelled = () => {
      giveUp.abort();
      reject(new Error('The model list was given up.'));
    };
    if (cancel?.aborted) cancelled();
    else cancel?.addEventListener('abort', cancelled);
  });
  try {
    // The body may be what hangs, so the race covers the whole of the list, not only the request.
    const models = await Promise.race([listModels(giveUp.signal), late]);
    keep(models);
    return models;
  } finally {
    clearTimeout(timer);
    if (cancelled) cancel?.removeEventListener('abort', cancelled);
  }
}
