// Any order of user actions, native answers (late, failed or never), room steps and timer advances: the capture ends
// as the user last asked, its status tells its phase, and nothing it made is left behind.
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, makeMonitor, type FakeNative } from '../platform/fakePlatform';
import type { Release } from '../platform/platform';
import { WARM_TIMEOUT_MS } from './capturePhase';
import { CaptureController } from './captureController';
import { allReady, FakeRoom, FakeTrack, fakeStream, seen, sessionFor } from './captureTestBed';

const NO_KEY = 'No Tessaline API key has been saved.';
const DELETE_FAILED = 'Tessaline request failed with status 502 Bad Gateway.';
const ONE_ITEM = JSON.stringify({
  items: [{ sourceText: 'Ausgang', translatedText: 'Exit', bbox: { x: 0.1, y: 0.1, width: 0.3, height: 0.1 } }],
});
// Every capture shows the second monitor, which the runs unplug and plug in again.
const MAIN = makeMonitor('DUMMY0', 0, 0, 1920, 1080);
const SIDE = makeMonitor('DUMMY1', 1920, 0, 1280, 1024);
const LIVING_PHASES = new Set(['prompting', 'connecting', 'publishing', 'active', 'warming']);
const STARTING_PHASES = new Set(['prompting', 'connecting', 'publishing']);
// The calls that show, place, clear or hide the overlay: a failed or lost one leaves its flow where it was.
const OVERLAY_CALLS = new Set(['window show', 'window hide', 'emit overlay:set-bounds', 'emit overlay:clear']);
// Calls that may never be answered: the framework's window steps and the page's own model-list request.
const MAY_HANG = new Set([...OVERLAY_CALLS, 'emit overlay:update-boxes', 'models']);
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

type UserAction =
  | 'start'
  | 'stop'
  | 'toggle'
  | 'hotkey'
  | 'trayStop'
  | 'quit'
  | 'saveKey'
  | 'clearKey'
  | 'trackEnded'
  | 'roomLost'
  | 'remount'
  | 'unplug'
  | 'replug';

// User actions after which no capture is up.
const STOPPING_ACTIONS = new Set(['stop', 'trayStop', 'quit', 'clearKey', 'trackEnded', 'roomLost', 'remount']);

type Action =
  | { kind: UserAction }
  | { kind: 'answer'; pick: number; how: 'answer' | 'fail' | 'hang'; variant: number }
  | { kind: 'advance'; ms: number };

/**
 * What the user's last action asks of the overlay: no capture, a start that ends shown unless toggled, shown,
 * hidden, or unknown after a show or hide of this capture failed or hung.
 */
type Intent = 'none' | 'start' | 'shown' | 'hidden' | 'unknown';

interface Pending {
  what: string;
  /** Stops counted when the call was made: a call of an earlier capture has a smaller number. */
  generation: number;
  /** Made by a stop, which must not hang, or of a kind that always answers. */
  mustAnswer: boolean;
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
  readonly published = new Set<FakeRoom>();
  readonly fake: FakeNative;
  readonly controller: CaptureController;
  keyStored: boolean;
  clearsArrived = 0;
  failedDeletions = 0;
  /** The overlay window as the native half left it: the last request that succeeded wins, whenever it answers. */
  overlayShown = false;
  /** What the page last asked of the overlay window; a refused hide during a stop is ignored, as it must be. */
  lastWindowRequest: 'show' | 'hide' | null = null;
  lastBoxesEvent: 'update' | 'clear' | null = null;
  /** Since when the capture under way has been hidden and warm. */
  hiddenSince: number | null = null;
  intent: Intent = 'none';
  /** A call of the capture under way will never be answered. */
  hung = false;
  stopsBegun = 0;
  /** A deletion failed since the last stop began, so its text may stand in the status. */
  deletionFailedSinceStop = false;
  /** Model lists wait for an answer once the window has loaded. */
  parkModels = false;
  /** The captures' monitor is connected. */
  monitorPresent = true;
  private wasStopping = false;
  private windowRequests = 0;
  private windowApplied = 0;
  private createsSincePick = 0;
  private streams = 0;
  private release: Release = () => undefined;

  constructor(
    keySaved: boolean,
    readonly overlayExists: boolean,
  ) {
    this.keyStored = keySaved;
    this.fake = installFakePlatform({
      windows: overlayExists ? ['main', 'overlay'] : ['main'],
      monitors: [MAIN, SIDE],
      files: { 'settings.json': { settings: { overlayMonitorId: '1' } } },
    });
    vi.stubGlobal('fetch', vi.fn(() => this.modelList()));
    this.scriptNative();
    this.controller = new CaptureController({
      createRoom: (options, lost) => this.room(options, lost),
      getDisplayMedia: () =>
        this.park(
          'picker',
          () => {
            const track = new FakeTrack([]);
            this.tracks.push(track);
            this.createsSincePick = 0;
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
    this.parkModels = true;
  }

  private modelList(): Promise<Response> {
    const list = () => new Response(JSON.stringify({ data: allReady() }), { status: 200 });
    if (!this.parkModels) return Promise.resolve(list());
    return this.park(
      'models',
      (variant) => (variant % 2 === 0 ? list() : new Response('{}', { status: 502 })),
      () => new TypeError('Failed to fetch'),
    );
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
        generation: this.stopsBegun,
        mustAnswer: !MAY_HANG.has(what) || seen(this.controller).stopInProgress,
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
      const { phase, stopInProgress } = seen(this.controller);
      if (phase !== 'connecting' || stopInProgress) this.violation(`create_stream in "${phase}", after a stop`);
      if (this.createsSincePick > 0) this.violation('a second create_stream for one picked screen');
      this.createsSincePick += 1;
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
          this.deletionFailedSinceStop = true;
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
      const state = seen(this.controller);
      if (!state.overlayVisible || (this.overlayExists && !this.overlayShown)) {
        this.violation('translate_frame while the overlay is hidden');
      }
      if (!state.room || !this.published.has(state.room as FakeRoom)) {
        this.violation('translate_frame before the screen was published');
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
      if (args.event === 'overlay:set-bounds') this.checkCaptureUp('overlay:set-bounds');
      if (args.event === 'overlay:update-boxes') this.lastBoxesEvent = 'update';
      if (args.event === 'overlay:clear') this.lastBoxesEvent = 'clear';
      return this.park(`emit ${String(args.event)}`, () => null, () => 'plugin:event|emit_to not allowed');
    });
    for (const [operation, shown] of [
      ['show', true],
      ['hide', false],
    ] as const) {
      fake.on(`plugin:window|${operation}`, () => {
        if (shown) this.checkCaptureUp('the overlay shown');
        this.lastWindowRequest = operation;
        const request = (this.windowRequests += 1);
        return this.park(
          `window ${operation}`,
          () => {
            if (request > this.windowApplied) {
              this.windowApplied = request;
              this.overlayShown = shown;
            }
            return null;
          },
          () => `plugin:window|${operation} not allowed`,
        );
      });
    }
  }

  /** Only a capture that is up, with no stop under way, places or shows the overlay. */
  private checkCaptureUp(what: string): void {
    const { session, stopInProgress } = seen(this.controller);
    if (!session || stopInProgress) this.violation(`${what} with no capture up`);
  }

  private room(options: unknown, lost: () => void): FakeRoom {
    const room = new FakeRoom(options, [], lost);
    room.connectOutcome = () =>
      this.park('room.connect', () => undefined, () => new Error('could not establish signal connection'));
    room.publishOutcome = () =>
      this.park(
        'room.publish',
        () => void this.published.add(room),
        () => new Error('publication timed out'),
      );
    this.rooms.push(room);
    return room;
  }

  /** Checks made at every change of the state, and the clock of the overlay hidden during a capture. */
  private observe(): void {
    const state = seen(this.controller);
    if (this.statuses[this.statuses.length - 1] !== state.statusText) this.statuses.push(state.statusText);
    if (state.loopActive && !state.overlayVisible) this.violation('loopActive without overlayVisible');
    if ((state.phase === 'active' || state.phase === 'warming') && !state.session) {
      this.violation(`phase "${state.phase}" without a session`);
    }
    if (state.phase === 'stopping' && !state.stopInProgress) this.violation('"stopping" with no stop under way');
    if (state.stopInProgress && !this.wasStopping) {
      this.stopsBegun += 1;
      this.hung = false;
      this.deletionFailedSinceStop = false;
    }
    this.wasStopping = state.stopInProgress;
    if (state.session && !state.stopInProgress && state.phase === 'warming') this.hiddenSince ??= Date.now();
    else this.hiddenSince = null;
  }

  /** What the action asks of the overlay, read from the window as the user sees it before the action. */
  expectFrom(action: Action): void {
    const state = seen(this.controller);
    const living = LIVING_PHASES.has(state.phase) && !state.stopInProgress;
    const start = (): Intent => (living ? 'shown' : this.controller.canStart ? 'start' : this.intent);
    if (action.kind === 'start') this.intent = start();
    else if (action.kind === 'toggle' || action.kind === 'hotkey') this.intent = living ? this.flipped(state.phase) : start();
    else if (action.kind === 'trackEnded') {
      if (this.tracks.some((track) => track.readyState === 'live')) this.intent = 'none';
    } else if (action.kind === 'roomLost') {
      // Only the room of the capture under way, before its stop, ends something.
      if (state.room !== null && state.room === this.rooms.at(-1) && !state.stopInProgress) this.intent = 'none';
    } else if (STOPPING_ACTIONS.has(action.kind)) this.intent = 'none';
  }

  private flipped(phase: string): Intent {
    switch (this.intent) {
      case 'start':
        // Nothing is shown during the start, so a Toggle then asks for the overlay; after it, for it hidden.
        return STARTING_PHASES.has(phase) ? 'shown' : 'hidden';
      case 'shown':
        return 'hidden';
      case 'hidden':
        return 'shown';
      default:
        return 'unknown';
    }
  }

  /** A show or hide of the capture under way that failed or will never end leaves the overlay unknown. */
  lost(call: Pending, hangs: boolean): void {
    if (call.generation !== this.stopsBegun) return;
    if (hangs) this.hung = true;
    if ((hangs || OVERLAY_CALLS.has(call.what)) && this.intent !== 'none') this.intent = 'unknown';
  }

  checkWarmStop(): void {
    if (this.hiddenSince !== null && Date.now() - this.hiddenSince > WARM_TIMEOUT_MS) {
      this.violation(`hidden for ${Date.now() - this.hiddenSince} ms and still not stopping`);
    }
  }

  /** Answers everything still open, over and over, until nothing is left; answers alone stop nothing. */
  async drain(): Promise<void> {
    const stops = this.stopsBegun;
    for (let round = 0; round < 500; round += 1) {
      await flush();
      if (this.stopsBegun !== stops) this.violation('a capture stopped while its calls were answered');
      if (this.pending.length === 0) return;
      for (const call of this.pending.splice(0)) call.answer(0);
    }
    this.violation('calls kept coming while draining');
  }
}

/** Lets more than the warm timeout pass, answering the loop as it goes. */
async function settle(world: World): Promise<void> {
  for (let step = 0; step < 4; step += 1) {
    await act(world, { kind: 'advance', ms: 10_000 });
    await world.drain();
  }
}

function summary(controller: CaptureController) {
  const { session, phase, statusText, overlayVisible, loopActive, stopInProgress, inFlight } = seen(controller);
  return { session: session?.streamId ?? null, phase, statusText, overlayVisible, loopActive, stopInProgress, inFlight };
}

async function act(world: World, action: Action): Promise<void> {
  const { controller, fake } = world;
  const stopsBefore = world.stopsBegun;
  const hiddenSince = world.hiddenSince;
  world.expectFrom(action);
  // Only a toggle hands a failed show or hide to its caller, which ignores it.
  const unexpected = (failure: unknown) => world.violation(`${action.kind} rejected: ${String(failure)}`);
  switch (action.kind) {
    case 'start':
      void controller.startCapture().catch(unexpected);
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
    case 'roomLost':
      world.rooms.at(-1)?.lose();
      break;
    case 'remount':
      world.remount();
      break;
    case 'unplug':
    case 'replug':
      world.monitorPresent = action.kind === 'replug';
      fake.monitors = world.monitorPresent ? [MAIN, SIDE] : [MAIN];
      fake.emit('monitors:changed');
      break;
    case 'answer': {
      if (world.pending.length === 0) break;
      const [call] = world.pending.splice(action.pick % world.pending.length, 1);
      const how = action.how === 'hang' && call.mustAnswer ? 'answer' : action.how;
      if (how === 'fail') call.fail(action.variant);
      if (how === 'answer') call.answer(action.variant);
      if (how !== 'answer') world.lost(call, how === 'hang');
      break;
    }
    case 'advance':
      await vi.advanceTimersByTimeAsync(action.ms);
      world.checkWarmStop();
      break;
  }
  await flush();
  if (world.stopsBegun === stopsBefore) return;
  // Only the user, a failed start or the warm timer ends a capture.
  // A start on a monitor that is not connected fails.
  const failed =
    (action.kind === 'answer' && action.how === 'fail') ||
    (['start', 'toggle', 'hotkey'].includes(action.kind) && !world.monitorPresent);
  if (action.kind === 'advance') {
    if (hiddenSince === null || Date.now() - hiddenSince < WARM_TIMEOUT_MS) world.violation('a capture stopped while kept');
  } else if (!STOPPING_ACTIONS.has(action.kind) && !failed) {
    world.violation(`${action.kind} stopped the capture`);
  }
  world.intent = 'none';
}

/** After the run's calls are answered and before any time passes: the overlay is as the user last asked. */
function checkIntent(world: World): void {
  const state = seen(world.controller);
  const fail = (text: string) => world.violation(`after the last action asked "${world.intent}": ${text}`);
  const up = Boolean(state.session);
  switch (world.intent) {
    case 'none':
      if (up || state.overlayVisible || state.loopActive || LIVING_PHASES.has(state.phase)) fail('a capture is up');
      break;
    case 'start':
    case 'shown':
      if (!world.monitorPresent) {
        // Away with its monitor: hidden and warm (the status says why, unless a key or keepalive failure wrote since).
        if (!up || state.overlayVisible || state.loopActive || state.phase !== 'warming') fail('not hidden while its monitor is gone');
        else if (world.overlayExists && world.overlayShown) fail('the overlay window is shown over no monitor');
      } else if (!up || !state.overlayVisible || !state.loopActive || state.phase !== 'active') fail('not shown');
      else if (world.overlayExists && !world.overlayShown) fail('the overlay window is hidden');
      break;
    case 'hidden':
      if (!up || state.overlayVisible || state.loopActive || state.phase !== 'warming') fail('not hidden and warm');
      else if (world.overlayExists && world.overlayShown) fail('the overlay window is shown');
      break;
  }
}

const LOOP_TEXT = /^(Watching$|Translated |Model fallback: |Model busy; retrying$)/;
const STARTING_TEXTS = ['Choose a screen', 'Opening Tessaline stream', 'Publishing screen'];

/** The status pill tells what the phase tells. */
function checkStatus(world: World): void {
  const { phase, statusText } = seen(world.controller);
  const fail = () => world.violation(`status "${statusText}" in "${phase}"`);
  const shows = (texts: string[]) => texts.includes(statusText);
  if (phase === 'active' && shows([...STARTING_TEXTS, 'Overlay hidden; stream warm', 'Stopping', 'Ready'])) fail();
  if (phase === 'warming' && (shows([...STARTING_TEXTS, 'Overlay live', 'Stopping', 'Ready']) || LOOP_TEXT.test(statusText))) {
    fail();
  }
  if (phase !== 'idle' && phase !== 'error') return;
  if (RUNNING_TEXTS.has(statusText) || LOOP_TEXT.test(statusText)) fail();
  if (phase === 'error' && statusText === 'Ready') fail();
  // A good stop shows "Ready", not the text of a deletion that failed before it began.
  if (statusText === DELETE_FAILED && !world.deletionFailedSinceStop) fail();
}

function checkSettled(world: World): void {
  const state = seen(world.controller);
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
  if (state.keepaliveTimer || state.warmTimer || state.translateTimer || vi.getTimerCount() > 0) {
    fail(`${vi.getTimerCount()} timers left`);
  }
  if (state.captureStream || state.room) fail('the screen or the room is still held');
  if (world.rooms.some((room) => room.disconnects === 0)) fail('a room was never left');
  if (world.tracks.some((track) => track.readyState !== 'ended')) fail('a screen track is still live');
  if (state.loopActive || state.overlayVisible || state.regionCount > 0) fail('the loop or the overlay is still up');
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

const oneOf = <T extends Action['kind']>(...kinds: T[]) => fc.constantFrom(...kinds).map((kind) => ({ kind }) as Action);

// Most runs reach a shown capture and toggle it; stops, key changes and remounts come between.
const actionArbitrary: fc.Arbitrary<Action> = fc.oneof(
  { arbitrary: oneOf('start', 'toggle', 'hotkey'), weight: 5 },
  { arbitrary: oneOf('stop', 'trayStop', 'quit', 'trackEnded', 'roomLost'), weight: 2 },
  { arbitrary: oneOf('saveKey', 'clearKey', 'remount'), weight: 1 },
  { arbitrary: oneOf('unplug', 'replug'), weight: 1 },
  {
    arbitrary: fc.record({
      kind: fc.constant('answer' as const),
      pick: fc.nat(7),
      how: fc.nat(24).map((n) => (n < 2 ? 'fail' : n === 2 ? 'hang' : 'answer') as 'answer' | 'fail' | 'hang'),
      variant: fc.nat(3),
    }),
    weight: 12,
  },
  {
    arbitrary: fc.record({
      kind: fc.constant('advance' as const),
      ms: fc.constantFrom(0, 600, 1000, 5000, 15_000, WARM_TIMEOUT_MS, 120_000),
    }),
    weight: 2,
  },
);

// Each of these finds, on its own, every guard of the capture that was broken by hand.
const CI_SEEDS = [20_261_216, 2];

function propertySeeds(): number[] {
  const given = process.env.CAPTURE_PROPERTY_SEED;
  if (given !== undefined && given !== '') {
    const seed = Number(given);
    if (!Number.isInteger(seed)) throw new Error(`CAPTURE_PROPERTY_SEED must be a whole number, not "${given}".`);
    return [seed];
  }
  return process.env.CI === 'true' ? CI_SEEDS : [Math.floor(Math.random() * 2 ** 31)];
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
  it('deletes every stream once, with the key, ends each run as the user last asked, and consistent', { timeout: 120_000 }, async () => {
    const property = fc.asyncProperty(
      // A saved key and an overlay window are the usual case; their absence is tested a quarter of the time.
      fc.nat(3).map((n) => n > 0),
      fc.nat(3).map((n) => n > 0),
      fc.array(actionArbitrary, { minLength: 10, maxLength: 100, size: 'max' }),
      async (keySaved, overlayExists, actions) => {
        // Timers of an earlier run belong to its controller and must not fire into this one.
        vi.clearAllTimers();
        const world = new World(keySaved, overlayExists);
        try {
          await world.open();
          for (const action of actions) await act(world, action);
          await world.drain();
          if (!world.hung) {
            checkIntent(world);
            checkStatus(world);
            await settle(world);
            checkSettled(world);
            checkStatus(world);
          }
          await act(world, { kind: 'stop' });
          await world.drain();
          checkSettled(world);
          const { phase, statusText } = seen(world.controller);
          if (phase !== 'idle' || statusText !== 'Ready') world.violation(`a good last stop ends "${phase}", "${statusText}"`);
          checkStreams(world);
          expect(world.violations).toEqual([]);
        } finally {
          vi.clearAllTimers();
        }
      },
    );
    for (const seed of propertySeeds()) {
      try {
        await fc.assert(property, { numRuns: propertyRuns(), seed });
      } catch (failure) {
        console.error(`The capture session property failed with seed ${seed}; rerun with CAPTURE_PROPERTY_SEED=${seed}.`);
        throw failure;
      }
    }
  });
});
