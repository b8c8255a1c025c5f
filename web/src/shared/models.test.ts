import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { gzipSync } from 'node:zlib';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  MAX_MODEL_LIST_BYTES,
  MODEL_LIST_TOO_LARGE_TEXT,
  chooseModel,
  isModelReady,
  listModels,
  nextFallbackModel,
  refreshModels,
} from './models';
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

describe('page model list past its bound', () => {
  const MiB = 1024 * 1024;
  // One gzip member of 64 MiB of zeros; members one after another inflate to their sum.
  const bombMember = gzipSync(Buffer.alloc(64 * MiB));
  let server: Server;
  let origin = '';
  let served = 0; // bytes the server got to write before the page hung up
  let answer: (response: ServerResponse) => Promise<void> = async () => undefined;

  // Writes `chunk` `times` times, as fast as the reader takes it, and stops once it hangs up.
  async function stream(response: ServerResponse, chunk: Buffer, times: number) {
    for (let i = 0; i < times && !response.destroyed; i += 1) {
      served += chunk.byteLength;
      if (!response.write(chunk)) {
        await new Promise<void>((resolve) => {
          const go = () => {
            response.off('drain', go);
            response.off('close', go);
            resolve();
          };
          response.on('drain', go);
          response.on('close', go);
        });
      }
    }
    response.end();
  }

  beforeAll(async () => {
    server = createServer((_request, response) => {
      void answer(response).catch(() => undefined);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(async () => {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });
  afterEach(() => vi.unstubAllGlobals());

  // The page's request, sent by the real fetch to the server on loopback, which the real fetch inflates.
  function servedFromLoopback() {
    const realFetch = globalThis.fetch;
    served = 0;
    vi.stubGlobal('fetch', (url: string, init?: RequestInit) =>
      realFetch(url.replace(__SERVICE_BASE_URL__, origin), init),
    );
  }

  const plain = (totalMiB: number) => async (response: ServerResponse) => {
    response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': totalMiB * MiB });
    await stream(response, Buffer.alloc(MiB, ' '), totalMiB);
  };

  // The bomb is small enough to sit in the sockets' buffers whole, so only the plain answers show the stop.
  it.each<[string, (response: ServerResponse) => Promise<void>, number]>([
    [
      'a gzip answer of 2 MiB that inflates to 2 GiB',
      async (response) => {
        response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Encoding': 'gzip' });
        await stream(response, bombMember, 32);
      },
      Infinity,
    ],
    ['a plain answer of 1 GiB', plain(1024), 64 * MiB],
    ['a plain answer of 200 MiB', plain(200), 64 * MiB],
  ])('fails %s as too large, and stops reading it', async (_name, body, mostServed) => {
    servedFromLoopback();
    answer = body;
    await expect(listModels()).rejects.toThrow(MODEL_LIST_TOO_LARGE_TEXT);
    expect(served).toBeLessThan(mostServed);
  });

  it('reads a list of exactly the bound and refuses one byte more, keeping the last list', async () => {
    servedFromLoopback();
    const list = JSON.stringify({ data: [{ id: QWEN27, status: 'ready' }] });
    const padded = (bytes: number) => async (response: ServerResponse) => {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(list + ' '.repeat(bytes - list.length));
    };
    answer = padded(MAX_MODEL_LIST_BYTES);
    const kept = vi.fn();
    await refreshModels(kept);
    expect(kept).toHaveBeenLastCalledWith([{ id: QWEN27, status: 'ready' }]);

    answer = padded(MAX_MODEL_LIST_BYTES + 1);
    await expect(refreshModels(kept)).rejects.toThrow(MODEL_LIST_TOO_LARGE_TEXT);
    expect(kept).toHaveBeenCalledTimes(1);
  });
});
