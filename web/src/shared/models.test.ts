import { afterEach, describe, expect, it, vi } from 'vitest';
import { chooseModel, isModelReady, listModels, nextFallbackModel } from './models';
import type { ModelInfo } from './records';

const [QWEN27, HOLO, QWEN35, GEMMA26, GEMMA31] = [
  'Qwen/Qwen3.6-27B-FP8',
  'Hcompany/Holo3-35B-A3B',
  'Qwen/Qwen3.6-35B-A3B-FP8',
  'google/gemma-4-26B-A4B-it',
  'google/gemma-4-31B-it',
];

const ready = (id: string): ModelInfo => ({ id, status: 'ready' });
const loading = (id: string): ModelInfo => ({ id, status: 'loading' });

describe('model readiness', () => {
  it.each([
    [{ id: 'a' }, true],
    [{ id: 'a', status: null }, true],
    [{ id: 'a', status: 'READY' }, true],
    [{ id: 'a', status: 'Ready' }, true],
    [{ id: 'a', status: 'loading' }, false],
    [{ id: 'a', status: '' }, false],
  ])('%j is ready: %s', (model, expected) => {
    expect(isModelReady(model)).toBe(expected);
  });
});

describe('model choice', () => {
  it.each<[string, ModelInfo[], string | undefined, string | undefined]>([
    ['a ready preferred id in any letter case of its status', [ready(QWEN27), { id: 'custom/x', status: 'READY' }], 'custom/x', 'custom/x'],
    ['the first ready id of the order when the preferred one loads', [loading('custom/x'), ready(GEMMA26), ready(HOLO)], 'custom/x', HOLO],
    ['an entry without status as ready', [{ id: QWEN35 }], undefined, QWEN35],
    ['the order, not the list, for an empty preference', [ready(GEMMA31), ready(HOLO)], '', HOLO],
    ['a ready model outside the order never, unless preferred', [ready('custom/x')], undefined, undefined],
    ['nothing from an empty list', [], QWEN27, undefined],
    ['one ready entry among equal ids', [loading(QWEN27), ready(QWEN27)], undefined, QWEN27],
  ])('takes %s', (_name, models, preferred, expected) => {
    expect(chooseModel(models, preferred)).toBe(expected);
  });
});

describe('503 fallback model', () => {
  const all = [QWEN27, HOLO, QWEN35, GEMMA26, GEMMA31].map(ready);
  it.each<[string, ModelInfo[], string, string | undefined]>([
    ['the next one of the order', all, QWEN27, HOLO],
    ['none after the last of the order, without wrapping round', all, GEMMA31, undefined],
    ['the first ready one of the whole order from an id outside it', [loading(QWEN27), ready(QWEN35)], 'custom/x', QWEN35],
    ['past a model that is not ready', [ready(HOLO), loading(QWEN35), ready(GEMMA26)], HOLO, GEMMA26],
    ['none when only earlier models are ready', [ready(QWEN27)], HOLO, undefined],
  ])('is %s', (_name, models, current, expected) => {
    expect(nextFallbackModel(models, current)).toBe(expected);
  });
});

describe('page model list', () => {
  afterEach(() => vi.unstubAllGlobals());

  function answer(status: number, body: unknown) {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify(body), { status }));
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }

  it('asks the service endpoint for /models with no headers of its own', async () => {
    const fetchMock = answer(200, { data: [{ id: QWEN27, status: 'ready', owner: 'x' }, { id: HOLO }] });
    expect(await listModels()).toEqual([
      { id: QWEN27, status: 'ready' },
      { id: HOLO, status: null },
    ]);
    expect(fetchMock).toHaveBeenCalledWith(`${__SERVICE_BASE_URL__}/models`);
  });

  it.each([
    ['no data', {}],
    ['null data', { data: null }],
    ['data that is no list', { data: { id: QWEN27 } }],
  ])('gives an empty list for %s', async (_name, body) => {
    answer(200, body);
    expect(await listModels()).toEqual([]);
  });

  it('drops entries without a text id or with a status that is no text', async () => {
    answer(200, { data: [null, { id: 5 }, { id: HOLO, status: 1 }, { id: GEMMA26, status: 'ready' }] });
    expect(await listModels()).toEqual([{ id: GEMMA26, status: 'ready' }]);
  });

  it('fails a status outside 2xx with its code', async () => {
    answer(503, { detail: 'busy' });
    await expect(listModels()).rejects.toThrow('Could not list Tessaline models (503).');
  });

  it.each<[string, unknown, string]>([
    ['no network', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a refusal of the web view', new DOMException('The operation was aborted.', 'AbortError'), 'The operation was aborted.'],
    ['a bare text', 'offline', 'offline'],
  ])('says in words that the service could not be reached: %s', async (_name, failure, reason) => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(failure)));
    await expect(listModels()).rejects.toThrow(`Couldn't reach Tessaline to list the models: ${reason}`);
  });
});
