// Any order of user actions, native answers, room steps and timer advances leaves the capture session consistent.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakeNative } from '../platform/fakePlatform';
import type { Release } from '../platform/platform';
import { WARM_TIMEOUT_MS } from './capturePhase';
import { CaptureController } from './captureController';
import { allReady, FakeRoom, FakeTrack, fakeStream, sessionFor } from './captureTestBed';

const NO_KEY = 'No Tessaline API key has been saved.';
const DELETE_FAILED = 'Tessaline request failed with status 502 Bad Gateway.';
const ONE_ITEM = JSON.stringify({
  items: [{ sourceText: 'Ausgang', translatedText: 'Exit', bbox: { x: 0.1, y: 0.1, width: 0.3, height: 0.1 } }],
});
// Texts that only a capture under way may show.
const RUNNING_TEXTS = new Set([
  'Choose a screen',
  'Opening Tessaline stream',
  'Publishing screen',
  'Overlay live',
  'Overlay hidden; stream warm',
  'Stopping',
  'Watching',
  'Model busy; retrying',
]);

const USER_ACTIONS = [
  'start',
  'stop',
  'toggle',
  'hotkey',
  'trayStop',
  'quit',
  'saveKey',
  'clearKey',
  'trackEnded',
  'remount',
] as const;

type Action =
  | { kind: (typeof USER_ACTIONS)[number] }
  | { kind: 'answer'; pick: number; fail: boolean; variant: number }
  | { kind: 'advance'; ms: number };

interface Pending {
  what: string;
  answer(variant: number): void;
  fail(variant: number): void;
}

const flush = async (ticks = 200) => {
  for (let i = 0; i < ticks; i += 1) await Promise.resolve();
};

/** The scripted native half, room and picker of one run, and what it saw happen. */
class World {
  readonly pending: Pending[] = [];
  readonly violations: string[] = [];
  readonly created = new Set<string>();
  readonly deletions = new Map<string, number>();
  readonly tracks: FakeTrack[] = [];
  readonly rooms: FakeRoom[] = [];
  readonly statuses: string[] = [];
  readonly fake: FakeNative;
  readonly controller: CaptureController;
  keyStored: boolean;
  clearsArrived = 0;
  failedDeletions = 0;
  overlayShown = false;
  /** What the page last asked of the overlay window; a refused hide during a stop is ignored, as it must be. */
  lastWindowRequest: 'show' | 'hide' | null = null;
  lastBoxesEvent: 'update' | 'clear' | null = null;
  hiddenSince: number | null = null;
  private wasVisible = false;
  private streams = 0;
  private release: Release = () => undefined;

  constructor(
    keySaved: boolean,
    readonly overlayExists: boolean,
  ) {
    this.keyStored = keySaved;
    this.fake = installFakePlatform({ windows: overlayExists ? ['main', 'overlay'] : ['main'] });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ data: allReady() }), { status: 200 })));
    this.scriptNative();
    this.controller = new CaptureController({
      createRoom: (options) => this.room(options),
      getDisplayMedia: () =>
        this.park(
          'picker',
          () => {
            const track = new FakeTrack([]);
            this.tracks.push(track);
            return fakeStream([track]);
          },
          () => new DOMException('Permission denied', 'NotAllowedError'),
        ),
    });
    this.controller.subscribe(() => this.observe());
  }

  async open(): Promise<void> {
    this.release = this.controller.listenNativeEvents();
    await this.controller.load();
    await flush();
  }

  remount(): void {
    this.release();
    this.controller.dispose();
    this.release = this.controller.listenNativeEvents();
  }

  violation(text: string): void {
    const open = this.pending.map((call) => call.what);
    this.violations.push(`${text} (state: ${JSON.stringify(summary(this.controller))}, open: ${open.join(', ')})`);
  }

  /** A call that stays open until an action answers or fails it. */
  park<T>(what: string, answer: (variant: number) => T, failure: (variant: number) => unknown): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.pending.push({
        what,
        answer: (variant) => resolve(answer(variant)),
        fail: (variant) => reject(failure(variant)),
      });
    });
  }

  private keyUsable(): boolean {
    return this.keyStored && this.clearsArrived === 0;
  }

  private scriptNative(): void {
    const fake = this.fake;
    fake.on('has_api_key', () => this.keyStored);
    fake.on('create_stream', () => {
      if (this.clearsArrived > 0) this.violation('create_stream while the key was being cleared');
      if (!this.keyUsable()) throw NO_KEY;
      return this.park(
        'create_stream',
        () => {
          this.streams += 1;
          const streamId = `stream-${this.streams}`;
          this.created.add(streamId);
          return sessionFor(streamId);
        },
        () => 'Tessaline request failed with status 500 Internal Server Error.',
      );
    });
    fake.on('delete_stream', (args) => {
      const streamId = String(args.streamId);
      this.deletions.set(streamId, (this.deletions.get(streamId) ?? 0) + 1);
      if (!this.created.has(streamId)) this.violation(`delete_stream of ${streamId}, which was never created`);
      if (!this.keyUsable()) {
        this.violation(`delete_stream of ${streamId} without a saved key`);
        throw NO_KEY;
      }
      return this.park(
        'delete_stream',
        () => null,
        () => {
          this.failedDeletions += 1;
          return DELETE_FAILED;
        },
      );
    });
    fake.on('keepalive_stream', () => {
      if (!this.keyUsable()) throw NO_KEY;
      return this.park(
        'keepalive_stream',
        () => ({ livekitToken: 'token-renewed', expiresAtMs: null, ttlSeconds: null }),
        () => 'Tessaline request failed with status 404 Not Found.',
      );
    });
    fake.on('translate_frame', () => {
      const state = this.controller.state;
      if (!state.overlayVisible || (this.overlayExists && !this.overlayShown)) {
        this.violation('translate_frame while the overlay is hidden');
      }
      if (!this.keyUsable()) throw NO_KEY;
      return this.park(
        'translate_frame',
        (variant) => (variant % 2 === 0 ? '{"items": []}' : ONE_ITEM),
        (variant) =>
          variant % 2 === 0
            ? 'Tessaline request failed with status 503 Service Unavailable.'
            : 'Tessaline returned no assistant content.',
      );
    });
    fake.on('save_api_key', () =>
      this.park(
        'save_api_key',
        () => {
          this.keyStored = true;
          return null;
        },
        () => 'Secret Service is locked',
      ),
    );
    fake.on('clear_api_key', () => {
      // The native half clears the key as the call arrives; only a failure leaves it in place.
      this.clearsArrived += 1;
      return this.park(
        'clear_api_key',
        () => {
          this.clearsArrived -= 1;
          this.keyStored = false;
          return null;
        },
        () => {
          this.clearsArrived -= 1;
          return 'Secret Service is locked';
        },
      );
    });
    fake.on('plugin:event|emit_to', (args) => {
      if (args.event === 'overlay:update-boxes') this.lastBoxesEvent = 'update';
      if (args.event === 'overlay:clear') this.lastBoxesEvent = 'clear';
      return this.park(`emit ${String(args.event)}`, () => null, () => 'plugin:event|emit_to not allowed');
    });
    for (const [operation, shown] of [
      ['show', true],
      ['hide', false],
    ] as const) {
      fake.on(`plugin:window|${operation}`, () => {
        this.lastWindowRequest = operation;
        return this.park(
          `window ${operation}`,
          () => {
            this.overlayShown = shown;
            return null;
          },
          () => `plugin:window|${operation} not allowed`,
        );
      });
    }
  }

  private room(options: unknown): FakeRoom {
    const room = new FakeRoom(options, []);
    room.connectOutcome = () =>
      this.park('room.connect', () => undefined, () => new Error('could not establish signal connection'));
    room.publishOutcome = () => this.park('room.publish', () => undefined, () => new Error('publication timed out'));
    this.rooms.push(room);
    return room;
  }

  /** Checks made at every change of the state, and the clock of the overlay hidden during a capture. */
  private observe(): void {
    const state = this.controller.state;
    if (this.statuses[this.statuses.length - 1] !== state.statusText) this.statuses.push(state.statusText);
    if (state.loopActive && !state.overlayVisible) this.violation('loopActive without overlayVisible');
    if ((state.phase === 'active' || state.phase === 'warming') && !state.session) {
      this.violation(`phase "${state.phase}" without a session`);
    }
    if (!state.session || state.stopInProgress || state.overlayVisible) {
      this.hiddenSince = null;
    } else if (this.wasVisible && this.hiddenSince === null) {
      this.hiddenSince = Date.now();
    }
    this.wasVisible = Boolean(state.session) && state.overlayVisible;
  }

  checkWarmStop(): void {
    if (this.hiddenSince !== null && Date.now() - this.hiddenSince > WARM_TIMEOUT_MS) {
      this.violation(`hidden for ${Date.now() - this.hiddenSince} ms and still not stopping`);
    }
  }

  /** Answers everything still open, over and over, until nothing is left. */
  async drain(): Promise<void> {
    for (let round = 0; round < 500; round += 1) {
      await flush();
      if (this.pending.length === 0) return;
      for (const call of this.pending.splice(0)) call.answer(0);
    }
    this.violation('calls kept coming while draining');
  }

  /** Drains, then lets more than the warm timeout pass, answering the loop as it goes. */
  async settle(): Promise<void> {
    await this.drain();
    for (let step = 0; step < 4; step += 1) {
      await vi.advanceTimersByTimeAsync(10_000);
      this.checkWarmStop();
      await this.drain();
    }
  }
}

function summary(controller: CaptureController) {
  const { session, phase, statusText, overlayVisible, loopActive, stopInProgress, inFlight } = controller.state;
  return { session: session?.streamId ?? null, phase, statusText, overlayVisible, loopActive, stopInProgress, inFlight };
}

async function act(world: World, action: Action): Promise<void> {
  const { controller, fake } = world;
  // Only a toggle, or Start with a session held, hands a failed show or hide to its caller, which ignores it.
  const unexpected = (failure: unknown) => world.violation(`${action.kind} rejected: ${String(failure)}`);
  switch (action.kind) {
    case 'start':
      void controller.startCapture().catch(() => undefined);
      break;
    case 'stop':
      void controller.stopCapture().catch(unexpected);
      break;
    case 'toggle':
      void controller.toggleOverlay().catch(() => undefined);
      break;
    case 'hotkey':
      fake.emit('hotkey:toggle-overlay', 'Ctrl+Alt+O');
      break;
    case 'trayStop':
      fake.emit('tray:stop-capture');
      break;
    case 'quit':
      fake.emit('app:quit-requested');
      break;
    case 'saveKey':
      controller.setApiKeyInput('tsn_fake_key');
      void controller.saveKey().catch(unexpected);
      break;
    case 'clearKey':
      void controller.clearKey().catch(unexpected);
      break;
    case 'trackEnded':
      world.tracks.filter((track) => track.readyState === 'live').at(-1)?.end();
      break;
    case 'remount':
      world.remount();
      break;
    case 'answer': {
      if (world.pending.length === 0) break;
      const [call] = world.pending.splice(action.pick % world.pending.length, 1);
      if (action.fail) call.fail(action.variant);
      else call.answer(action.variant);
      break;
    }
    case 'advance':
      await vi.advanceTimersByTimeAsync(action.ms);
      world.checkWarmStop();
      break;
  }
  await flush();
}

function checkSettled(world: World): void {
  const state = world.controller.state;
  const fail = (text: string) => world.violation(`after settling: ${text}`);
  if (state.stopInProgress || state.clearKeyInProgress) fail('a stop or a key clearing is still under way');
  if (state.apiKeySaved !== world.keyStored) fail(`apiKeySaved is ${state.apiKeySaved}, the key store says ${world.keyStored}`);
  if (state.session) {
    // Hidden for longer than the warm timeout would have stopped it, so a capture that lives is shown.
    if (!state.overlayVisible || state.phase !== 'active') fail('a capture that lives is not shown as active');
    if (world.overlayExists && !world.overlayShown) fail('the overlay window is hidden during a capture');
    if (state.keepaliveTimer === null || state.warmTimer !== null) fail('the keepalive or warm timer is wrong');
    if (!state.room || !state.captureStream) fail('the room or the screen is gone during a capture');
    const live = world.tracks.filter((track) => track.readyState === 'live');
    if (live.length !== 1) fail(`${live.length} screen tracks are live`);
    return;
  }
  if (state.phase !== 'idle' && state.phase !== 'error') fail(`phase "${state.phase}" without a session`);
  if (state.phase === 'error' && state.statusText === 'Ready') fail('"error" without its text');
  if (RUNNING_TEXTS.has(state.statusText) || /^(Translated |Model fallback: )/.test(state.statusText)) {
    fail(`status "${state.statusText}" without a capture`);
  }
  if (state.keepaliveTimer || state.warmTimer || state.translateTimer || vi.getTimerCount() > 0) {
    fail(`${vi.getTimerCount()} timers left`);
  }
  if (state.captureStream || state.room) fail('the screen or the room is still held');
  if (world.rooms.some((room) => room.disconnects === 0)) fail('a room was never left');
  if (world.tracks.some((track) => track.readyState !== 'ended')) fail('a screen track is still live');
  if (state.loopActive || state.overlayVisible || state.boxes.length > 0) fail('the loop or the overlay is still up');
  if (world.lastBoxesEvent === 'update') fail('the overlay was left with boxes');
  if (world.lastWindowRequest === 'show') fail('the overlay window was left shown');
}

function checkStreams(world: World): void {
  for (const streamId of world.created) {
    const count = world.deletions.get(streamId) ?? 0;
    if (count !== 1) world.violation(`${streamId} was deleted ${count} times`);
  }
  if (world.failedDeletions > 0 && !world.statuses.includes(DELETE_FAILED)) {
    world.violation('a failed deletion never showed its text');
  }
}

const actionArbitrary: fc.Arbitrary<Action> = fc.oneof(
  { arbitrary: fc.constantFrom('start' as const, 'toggle' as const).map((kind) => ({ kind })), weight: 3 },
  { arbitrary: fc.constantFrom(...USER_ACTIONS).map((kind) => ({ kind })), weight: 4 },
  {
    arbitrary: fc.record({
      kind: fc.constant('answer' as const),
      pick: fc.nat(7),
      fail: fc.nat(3).map((n) => n === 0),
      variant: fc.nat(3),
    }),
    weight: 10,
  },
  {
    arbitrary: fc.record({
      kind: fc.constant('advance' as const),
      ms: fc.constantFrom(0, 600, 1000, 5000, 15_000, WARM_TIMEOUT_MS, 120_000),
    }),
    weight: 2,
  },
);

function propertySeed(): number {
  const given = process.env.CAPTURE_PROPERTY_SEED;
  if (given !== undefined && given !== '') {
    const seed = Number(given);
    if (!Number.isInteger(seed)) throw new Error(`CAPTURE_PROPERTY_SEED must be a whole number, not "${given}".`);
    return seed;
  }
  return process.env.CI === 'true' ? 20_261_216 : Math.floor(Math.random() * 2 ** 31);
}

/** 300 runs by default; a longer hunt can ask for more. */
function propertyRuns(): number {
  const runs = Number(process.env.CAPTURE_PROPERTY_RUNS || 300);
  if (!Number.isInteger(runs) || runs <= 0) throw new Error('CAPTURE_PROPERTY_RUNS must be a positive whole number.');
  return runs;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('capture session under any order of events', () => {
  it('deletes every stream once, with the key, and ends each run consistent', { timeout: 120_000 }, async () => {
    const seed = propertySeed();
    const property = fc.asyncProperty(
      fc.boolean(),
      fc.boolean(),
      fc.array(actionArbitrary, { minLength: 10, maxLength: 60, size: 'max' }),
      async (keySaved, overlayExists, actions) => {
        // Timers of an earlier run belong to its controller and must not fire into this one.
        vi.clearAllTimers();
        const world = new World(keySaved, overlayExists);
        try {
          await world.open();
          for (const action of actions) await act(world, action);
          await world.settle();
          checkSettled(world);
          await act(world, { kind: 'stop' });
          await world.drain();
          checkSettled(world);
          checkStreams(world);
          expect(world.violations).toEqual([]);
        } finally {
          vi.clearAllTimers();
        }
      },
    );
    try {
      await fc.assert(property, { numRuns: propertyRuns(), seed });
    } catch (failure) {
      console.error(`The capture session property failed with seed ${seed}; rerun with CAPTURE_PROPERTY_SEED=${seed}.`);
      throw failure;
    }
  });
});
