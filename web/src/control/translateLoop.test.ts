import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTestBed, deferred, GEMMA31, HOLO, QWEN27, seen, settle, type TestBed } from './captureTestBed';
import { isStale } from './generation';
import { scheduleTranslate, translateOnce } from './translateLoop';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const item = (text: string, x = 0.1) =>
  ({ sourceText: text, translatedText: `${text}!`, confidence: 0.9, bbox: { x, y: 0.1, width: 0.2, height: 0.05 } });

const replyOf = (count: number) => JSON.stringify({ items: Array.from({ length: count }, (_, i) => item(`t${i}`, i / 10)) });

async function running(settings: Record<string, unknown> = {}): Promise<TestBed> {
  const bed = await createTestBed({ settings });
  await bed.controller.startCapture();
  return bed;
}

const requests = (bed: TestBed) => bed.fake.callsOf('translate_frame');

describe('translate loop', () => {
  it('asks for the first frame as soon as the overlay is shown, with the session and the language in use', async () => {
    const bed = await running({ targetLanguage: 'Spanish' });
    expect(requests(bed)).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(requests(bed)).toEqual([{ args: { streamId: 'stream-1', modelId: QWEN27, targetLanguage: 'Spanish' } }]);
  });

  it.each([
    [0, 1000],
    [50, 600],
    [9000, 5000],
    [1500, 1500],
  ])('with a Refresh value of %s in use waits %s ms from the end of a cycle', async (refreshMs, interval) => {
    const bed = await running();
    bed.controller.setSetting('refreshMs', refreshMs);
    await vi.advanceTimersByTimeAsync(0);
    expect(requests(bed)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(interval - 1);
    expect(requests(bed)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests(bed)).toHaveLength(2);
  });

  it('measures the gap from the reply, so a slow reply never piles requests up', async () => {
    const bed = await running();
    const reply = deferred<string>();
    bed.fake.on('translate_frame', () => reply.promise);
    await vi.advanceTimersByTimeAsync(0);
    const capture = bed.controller.currentCapture!;
    scheduleTranslate(capture, 0);
    await vi.advanceTimersByTimeAsync(5000);
    await translateOnce(capture);
    expect(requests(bed)).toHaveLength(1);

    bed.fake.on('translate_frame', () => '{"items": []}');
    reply.resolve('{"items": []}');
    await settle();
    await vi.advanceTimersByTimeAsync(999);
    expect(requests(bed)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests(bed)).toHaveLength(2);
  });

  it.each([
    [0, 'Watching'],
    [1, 'Translated 1 region'],
    [3, 'Translated 3 regions'],
  ])('sends the %s items of a reply to the overlay and shows "%s"', async (count, status) => {
    const bed = await running();
    bed.fake.on('translate_frame', () => `Here:\n\`\`\`json\n${replyOf(count)}\n\`\`\``);
    await vi.advanceTimersByTimeAsync(0);
    const sent = bed.fake.emitsOf('overlay:update-boxes');
    expect(sent).toHaveLength(1);
    expect(sent[0]).toHaveLength(count);
    expect(bed.controller.state.regionCount).toBe(count);
    expect(bed.controller.state.statusText).toBe(status);
  });

  it('keeps the last boxes and shows the parser\'s text for a reply without an object, and goes on', async () => {
    const bed = await running();
    bed.fake.on('translate_frame', () => replyOf(2));
    await vi.advanceTimersByTimeAsync(0);
    bed.fake.on('translate_frame', () => 'I cannot see any text.');
    await vi.advanceTimersByTimeAsync(1000);
    expect(bed.controller.state.regionCount).toBe(2);
    expect(bed.controller.state.statusText).toBe('Model response did not contain a JSON object.');
    expect(bed.fake.emitsOf('overlay:update-boxes')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(requests(bed)).toHaveLength(3);
  });

  it.each([
    ['a reply', (reply: ReturnType<typeof deferred<string>>) => reply.resolve(replyOf(2))],
    ['a failure', (reply: ReturnType<typeof deferred<string>>) => reply.reject('Tessaline request failed with status 503 Service Unavailable.')],
  ])('drops %s that arrives after the overlay was hidden, and schedules nothing', async (_name, answer) => {
    const bed = await running();
    const reply = deferred<string>();
    bed.fake.on('translate_frame', () => reply.promise);
    await vi.advanceTimersByTimeAsync(0);
    await bed.controller.toggleOverlay();
    expect(bed.fake.emitsOf('overlay:clear')).toHaveLength(1);
    answer(reply);
    await settle();
    expect(seen(bed.controller)).toMatchObject({
      statusText: 'Overlay hidden; stream warm',
      regionCount: 0,
      inFlight: false,
      translateTimer: null,
    });
    expect(bed.controller.captureFacts.session?.modelId).toBe(QWEN27);
    expect(bed.fake.emitsOf('overlay:update-boxes')).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(requests(bed)).toHaveLength(1);
  });

  it('lets a hide during the send to the overlay win over the cycle\'s boxes and status', async () => {
    const bed = await running();
    const sent = deferred<null>();
    bed.fake.on('translate_frame', () => replyOf(2));
    bed.fake.on('plugin:event|emit_to', (args) => (args.event === 'overlay:update-boxes' ? sent.promise : null));
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.fake.callsOf('plugin:event|emit_to').at(-1)?.event).toBe('overlay:update-boxes');
    await bed.controller.toggleOverlay();
    sent.resolve(null);
    await settle();
    expect(bed.controller.state).toMatchObject({ regionCount: 0, statusText: 'Overlay hidden; stream warm' });
  });

  it('hidden and shown again during a request, drops the old reply and asks again one interval after it', async () => {
    const bed = await running();
    const reply = deferred<string>();
    bed.fake.on('translate_frame', () => reply.promise);
    await vi.advanceTimersByTimeAsync(0);
    await bed.controller.toggleOverlay();
    await bed.controller.toggleOverlay();
    await vi.advanceTimersByTimeAsync(0);
    expect(requests(bed)).toHaveLength(1);

    bed.fake.on('translate_frame', () => replyOf(1));
    reply.resolve(replyOf(3));
    await settle();
    expect(bed.fake.emitsOf('overlay:update-boxes')).toEqual([]);
    expect(bed.controller.state.statusText).toBe('Overlay live');
    await vi.advanceTimersByTimeAsync(999);
    expect(requests(bed)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests(bed)).toHaveLength(2);
    expect(bed.controller.state.statusText).toBe('Translated 1 region');
  });

  it.each([
    'Tessaline request failed with status 503 Service Unavailable.',
    'Tessaline request failed with status 500 Internal Server Error: upstream',
  ])('after a stop lets a late failure (%s) write nothing and bring no session back', async (failure) => {
    const bed = await running();
    const reply = deferred<string>();
    bed.fake.on('translate_frame', () => reply.promise);
    await vi.advanceTimersByTimeAsync(0);
    await bed.controller.stopCapture();
    reply.reject(failure);
    await settle();
    expect(bed.controller.state).toMatchObject({ sessionModelId: null, statusText: 'Ready', phase: 'idle' });
    expect(bed.controller.canStart).toBe(true);
  });

  it('after a stop does not let a request that never ends hold up the next capture\'s loop', async () => {
    const bed = await running();
    bed.fake.on('translate_frame', () => new Promise(() => undefined));
    await vi.advanceTimersByTimeAsync(0);
    await bed.controller.stopCapture();
    bed.fake.on('translate_frame', () => replyOf(1));
    await bed.controller.startCapture();
    await vi.advanceTimersByTimeAsync(0);
    expect(requests(bed)).toHaveLength(2);
    expect(bed.controller.state.statusText).toBe('Translated 1 region');
  });

  it('after a stop and a new start drops the old request\'s late reply without a second cycle', async () => {
    const bed = await running();
    const old = deferred<string>();
    bed.fake.on('translate_frame', () => old.promise);
    await vi.advanceTimersByTimeAsync(0);
    await bed.controller.stopCapture();
    const next = deferred<string>();
    bed.fake.on('translate_frame', () => next.promise);
    await bed.controller.startCapture();
    await vi.advanceTimersByTimeAsync(0);
    old.resolve(replyOf(3));
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    expect(requests(bed)).toHaveLength(2);
    expect(seen(bed.controller)).toMatchObject({ inFlight: true, regionCount: 0, statusText: 'Overlay live' });
  });

  it('moves to the next ready model of the order on a 503, and keeps retrying the last one', async () => {
    const bed = await running();
    bed.fake.on('translate_frame', () => {
      throw 'Tessaline request failed with status 503 Service Unavailable.';
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.controller.state.statusText).toBe(`Model fallback: ${HOLO}`);
    expect(bed.controller.captureFacts.session).toMatchObject({ streamId: 'stream-1', modelId: HOLO });
    await vi.advanceTimersByTimeAsync(1000);
    const models = requests(bed).map((call) => (call.args as { modelId: string }).modelId);
    expect(models).toEqual([QWEN27, HOLO]);

    bed.controller.currentCapture?.useModel(GEMMA31);
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bed.controller.state.statusText).toBe('Model busy; retrying');
    expect(bed.controller.captureFacts.session?.modelId).toBe(GEMMA31);
    expect((requests(bed).at(-1)?.args as { modelId: string }).modelId).toBe(GEMMA31);
  });

  it.each([
    ['any text containing "503" counts as a busy model', 'proxy said: upstream 5035 refused', HOLO, `Model fallback: ${HOLO}`],
    ['any other text is shown, and the model kept', 'Tessaline returned no assistant content.', QWEN27, 'Tessaline returned no assistant content.'],
  ])('on a failure, %s', async (_name, failure, modelId, statusText) => {
    const bed = await running();
    bed.fake.on('translate_frame', () => {
      throw failure;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(bed.controller.captureFacts.session?.modelId).toBe(modelId);
    expect(bed.controller.state.statusText).toBe(statusText);
  });

  it('uses a changed target language at the next request, and a changed interval at the next scheduling', async () => {
    const bed = await running();
    await vi.advanceTimersByTimeAsync(0);
    bed.controller.setSetting('targetLanguage', 'Ukrainian');
    bed.controller.setSetting('refreshMs', 3000);
    await vi.advanceTimersByTimeAsync(1000);
    expect((requests(bed)[1].args as { targetLanguage: string }).targetLanguage).toBe('Ukrainian');
    await vi.advanceTimersByTimeAsync(2999);
    expect(requests(bed)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests(bed)).toHaveLength(3);
  });

  it('tells a stale reply by its request id', () => {
    expect(isStale(3, 3)).toBe(false);
    expect(isStale(3, 4)).toBe(true);
  });
});
