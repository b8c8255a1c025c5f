import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { START_LIST_WAIT_MS } from '../shared/models';
import { allReady, createTestBed, deferred, HOLO, settle } from './captureTestBed';
import { WINDOW_RESTARTED } from './controlLoading';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const NOTICE = 'store file /data/settings.json was damaged; it is kept as /data/settings.json.corrupt';
const NOTICE_TEXT = `Defaults loaded, the settings could not be read: ${NOTICE}`;

// A model-list request that the test answers, fails or leaves hanging; it hears the page give it up.
function heldList() {
  const answer = deferred<Response>();
  const abandoned: boolean[] = [];
  const fetchModels = vi.fn((_url: string, init?: RequestInit) => {
    init?.signal?.addEventListener('abort', () => {
      abandoned.push(true);
      answer.reject(new DOMException('The user aborted a request.', 'AbortError'));
    });
    return answer.promise;
  });
  vi.stubGlobal('fetch', fetchModels);
  return { answer, abandoned, fetchModels };
}

const listed = (models: unknown) => new Response(JSON.stringify({ data: models }), { status: 200 });

describe('opening the control window', () => {
  it('opens on settings, key state and monitors while the model list is held, and fills the list in when it comes', async () => {
    const bed = await createTestBed({ load: false, settings: { targetLanguage: 'Dutch' } });
    const list = heldList();
    const loading = bed.controller.load();
    await settle();
    const { state } = bed.controller;
    expect(state.currentSettings?.targetLanguage).toBe('Dutch');
    expect([state.apiKeySaved, state.phase, state.statusText, state.models]).toEqual([true, 'idle', 'Ready', []]);
    expect(state.monitorOptions).toHaveLength(2);
    expect(bed.controller.canStart).toBe(true);

    list.answer.resolve(listed([{ id: HOLO, status: 'ready' }]));
    await loading;
    expect(bed.controller.state.models).toEqual([{ id: HOLO, status: 'ready' }]);
    expect(bed.controller.state.statusText).toBe('Ready');
  });

  it('puts a list that fails after the opening into the status, unless a flow has written it since', async () => {
    for (const [wroteSince, expected] of [
      [false, 'Could not list Tessaline models (503).'],
      [true, 'API key saved'],
    ] as const) {
      const bed = await createTestBed({ load: false });
      const list = heldList();
      const loading = bed.controller.load();
      await settle();
      if (wroteSince) {
        bed.controller.setApiKeyInput('tsn_fake');
        await bed.controller.saveKey();
      }
      list.answer.resolve(new Response('{}', { status: 503 }));
      await loading;
      expect(bed.controller.state.statusText).toBe(expected);
    }
  });

  it('says why the settings could not be read and where a damaged file went, over a failed list', async () => {
    // Fresh modules: the page opens its settings file once, and this opening is to find the notice.
    vi.resetModules();
    const fresh = await import('./captureTestBed');
    const bed = await fresh.createTestBed({ load: false, storeNotices: { 'settings.json': NOTICE } });
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 502 })));
    await bed.controller.load();
    expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: NOTICE_TEXT });
    expect(bed.controller.state.currentSettings?.targetLanguage).toBe('English');
  });
});

describe('a control window whose page died and was loaded again', () => {
  const overlayCalls = (timeline: string[]) =>
    timeline.filter((call) => call === 'plugin:event|emit_to overlay:clear' || call === 'plugin:window|hide');

  it('clears and hides the dead capture\'s overlay and says the window was restarted, over a failed list and a notice', async () => {
    for (const storeNotices of [undefined, { 'settings.json': NOTICE }]) {
      vi.resetModules();
      const fresh = await import('./captureTestBed');
      const bed = await fresh.createTestBed({ load: false, storeNotices });
      window.__PARLANDRIX__ = { ...window.__PARLANDRIX__, restarted: true };
      vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 503 })));
      await bed.controller.load();
      await settle();
      expect(overlayCalls(bed.timeline)).toEqual(['plugin:event|emit_to overlay:clear', 'plugin:window|hide']);
      expect(bed.controller.state).toMatchObject({ phase: 'idle', statusText: WINDOW_RESTARTED, apiKeySaved: true });
      expect(bed.controller.canStart).toBe(true);
    }
  });

  it('leaves the overlay alone at a first start', async () => {
    const bed = await createTestBed();
    await settle();
    expect(overlayCalls(bed.timeline)).toEqual([]);
    expect(bed.controller.state.statusText).toBe('Ready');
  });
});

describe('saving the settings', () => {
  it('shows a save that fails with its reason, keeps the value in use, and takes it back once a save works', async () => {
    const bed = await createTestBed();
    let full = true;
    bed.fake.on('plugin:store|save', () => {
      if (full) throw 'failed to write store file /data/settings.json: No space left on device';
      return null;
    });
    bed.controller.setSetting('targetLanguage', 'Finnish');
    await settle();
    expect(bed.controller.state.statusText).toBe(
      "Couldn't save the settings: failed to write store file /data/settings.json: No space left on device",
    );
    expect(bed.controller.state.currentSettings?.targetLanguage).toBe('Finnish');

    full = false;
    bed.controller.setSetting('targetLanguage', 'Swedish');
    await settle();
    expect(bed.controller.state.statusText).toBe('Settings saved');
  });
});

describe('the model list at a start', () => {
  it(`gives a held request up after ${START_LIST_WAIT_MS / 1000} s and starts with the last list`, async () => {
    const bed = await createTestBed({ settings: { modelPreference: HOLO } });
    expect(bed.controller.state.models).toEqual(allReady());
    const list = heldList();
    const start = bed.controller.startCapture();
    await settle();
    expect(bed.controller.state.statusText).toBe('Opening Tessaline stream');
    expect(bed.fake.callsOf('create_stream')).toEqual([]);

    await vi.advanceTimersByTimeAsync(START_LIST_WAIT_MS - 1);
    expect(bed.fake.callsOf('create_stream')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await start;
    expect(list.abandoned).toEqual([true]);
    expect(bed.fake.callsOf('create_stream')).toEqual([{ args: { modelPreference: HOLO } }]);
    expect(bed.controller.state).toMatchObject({ phase: 'active', statusText: 'Overlay live', models: allReady() });
  });

  it('ends in "error" when the stream cannot be made after a held list', async () => {
    const bed = await createTestBed();
    heldList();
    bed.fake.on('create_stream', () => {
      throw 'error sending request for url (https://api.tessaline.dev/v1/streams)';
    });
    const start = bed.controller.startCapture();
    await vi.advanceTimersByTimeAsync(START_LIST_WAIT_MS);
    await start;
    expect(bed.controller.state).toMatchObject({
      phase: 'error',
      statusText: 'error sending request for url (https://api.tessaline.dev/v1/streams)',
    });
  });
});
