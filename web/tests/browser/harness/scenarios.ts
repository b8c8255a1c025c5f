import type { ControlViewProps, ViewPhase } from '../../../src/control/ControlView';
import type { OverlayBoxItem } from '../../../src/overlay/OverlayBoxes';
import { BUILT_IN_MODEL_ORDER } from '../../../src/shared/models';
import { DEFAULT_SETTINGS } from '../../../src/shared/settings';

export const MODEL_IDS = BUILT_IN_MODEL_ORDER;

type ViewState = Omit<
  ControlViewProps,
  'startCapture' | 'stopCapture' | 'toggleOverlay' | 'saveKey' | 'clearKey' | 'setApiKeyInput' | 'setSetting'
>;

const settings = { ...DEFAULT_SETTINGS };

const monitorOptions = [
  { id: 'primary', label: 'Primary monitor' },
  { id: '0', label: 'DP-1' },
  { id: '1', label: 'Monitor 2' },
];

const models = [
  { id: MODEL_IDS[0], status: 'ready' },
  { id: MODEL_IDS[1], status: 'READY' },
  { id: MODEL_IDS[2] },
  { id: MODEL_IDS[3], status: 'loading' },
  { id: MODEL_IDS[4], status: 'ready' },
];

const idleWithKey: ViewState = {
  currentSettings: settings,
  apiKeyInput: '',
  apiKeySaved: true,
  models,
  monitorOptions,
  sessionModelId: null,
  regionCount: 0,
  phase: 'idle',
  overlayVisible: false,
  statusText: 'Ready',
  chosenModel: MODEL_IDS[0],
  canStart: true,
};

const sessionModelId = MODEL_IDS[1];

const PHASE_STATES: Record<ViewPhase, Partial<ViewState>> = {
  idle: {},
  prompting: { statusText: 'Choose a screen', canStart: false },
  connecting: { statusText: 'Opening Tessaline stream', canStart: false },
  publishing: { statusText: 'Publishing screen', canStart: false, sessionModelId },
  active: { statusText: 'Overlay live', sessionModelId, overlayVisible: true, regionCount: 3 },
  warming: { statusText: 'Overlay hidden; stream warm', sessionModelId },
  stopping: { statusText: 'Stopping', sessionModelId: null },
  error: { statusText: 'Permission denied by system' },
};

export const VIEW_SCENARIOS: Record<string, ViewState> = {
  boot: { ...idleWithKey, currentSettings: null },
  'no-key': {
    ...idleWithKey,
    apiKeySaved: false,
    canStart: false,
    chosenModel: MODEL_IDS[0],
  },
  'with-key': {
    ...idleWithKey,
    currentSettings: { ...settings, modelPreference: MODEL_IDS[4], refreshMs: 250 },
    chosenModel: MODEL_IDS[4],
  },
  'typed-key': { ...idleWithKey, apiKeySaved: false, canStart: false, apiKeyInput: 'tsn_fake_key' },
  'no-model': { ...idleWithKey, models: [], chosenModel: null },
  'long-status': {
    ...idleWithKey,
    phase: 'error',
    statusText:
      'Tessaline request failed with status 503 Service Unavailable: every model of this region is busy, try again later',
  },
  ...Object.fromEntries(
    Object.entries(PHASE_STATES).map(([phase, state]) => [
      `phase-${phase}`,
      { ...idleWithKey, ...state, phase: phase as ViewPhase },
    ]),
  ),
};

export const OVERLAY_BOXES: OverlayBoxItem[] = [
  { id: 'a', translatedText: 'Settings', bbox: { x: 0.05, y: 0.08, width: 0.2, height: 0.06 } },
  {
    id: 'b',
    translatedText: 'Save the document before closing the window',
    bbox: { x: 0.4, y: 0.45, width: 0.3, height: 0.01 },
  },
  {
    id: 'c',
    translatedText: 'Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichen',
    bbox: { x: 0.7, y: 0.8, width: 0.12, height: 0.05 },
  },
];
