import {
  CircleCheck,
  Eye,
  EyeOff,
  KeyRound,
  Languages,
  Monitor,
  Play,
  Radio,
  RefreshCcw,
  ShieldCheck,
  SlidersHorizontal,
  Square,
  Trash2,
  TriangleAlert,
  Zap,
} from 'lucide-react';
import { BootScreen } from './BootScreen';
import { Metric } from './Metric';
import { BUILT_IN_MODEL_ORDER } from '../shared/models';
import { clampRefreshMs, type Settings } from '../shared/settings';
import { monitorIdText, readMonitorId } from '../shared/monitorId';
import type { ModelInfo, MonitorOption } from '../shared/records';
import type { CapturePhase } from './capturePhase';

export type ViewPhase = CapturePhase;

/** The settings fields the view shows and sets. */
export type ViewSettingKey =
  | 'targetLanguage'
  | 'refreshMs'
  | 'captureQuality'
  | 'overlayMonitorId'
  | 'modelPreference';

export type ViewSettings = Pick<Settings, ViewSettingKey>;

export interface ControlViewProps {
  /** None until the loading has succeeded; the boot screen shows meanwhile. */
  currentSettings: ViewSettings | null | undefined;
  apiKeyInput: string;
  apiKeySaved: boolean;
  models: readonly ModelInfo[];
  monitorOptions: readonly MonitorOption[];
  /** The model of the stream session a capture holds; none while no session is held. */
  sessionModelId: string | null | undefined;
  regionCount: number;
  phase: ViewPhase;
  overlayVisible: boolean;
  statusText: string;
  chosenModel: string | null | undefined;
  canStart: boolean;
  startCapture: () => void;
  stopCapture: () => void;
  toggleOverlay: () => void;
  saveKey: () => void;
  clearKey: () => void;
  /** The key field's text on each change. */
  setApiKeyInput: (text: string) => void;
  /** Text fields and selects give text, Refresh gives a number (0 when empty). */
  setSetting: (key: ViewSettingKey, value: string | number) => void;
}

// The prefix with which the service's API keys begin.
const API_KEY_PREFIX = 'tsn_';

/** Names the store the native half keeps the key in: the Credential Manager on Windows, else the Secret Service. */
export function savedKeyPlaceholder(userAgent: string): string {
  return /\bWindows\b/.test(userAgent) ? 'Saved in Windows Credential Manager' : 'Saved in the login keyring';
}

const SAVED_KEY_PLACEHOLDER = savedKeyPlaceholder(typeof navigator === 'undefined' ? '' : navigator.userAgent);

/** Why Start is disabled, for its title; none while it is enabled. */
export function startHeldBackBy(state: {
  apiKeySaved: boolean;
  canStart: boolean;
  sessionHeld: boolean;
}): string | undefined {
  if (!state.apiKeySaved) return 'Save your Tessaline API key first';
  if (!state.canStart || state.sessionHeld) return 'A capture is under way';
  return undefined;
}

const CAPTURE_OPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'fast', label: 'Fast 720p' },
  { value: 'balanced', label: 'Balanced 900p' },
  { value: 'sharp', label: 'Sharp 1080p' },
];

/** Stricter than the model choice: only the exact status "ready" of the first entry counts. */
export function hasReadyMark(models: readonly ModelInfo[], id: string): boolean {
  const entry = models.find((model) => model.id === id);
  return entry?.status === 'ready';
}

function StatusIcon({ phase }: { phase: ViewPhase }) {
  if (phase === 'active') return <Zap size={16} />;
  if (phase === 'error') return <TriangleAlert size={16} />;
  return <Radio size={16} />;
}

export function ControlView(props: ControlViewProps) {
  const settings = props.currentSettings;
  if (!settings) return <BootScreen failure={props.phase === 'error' ? props.statusText : undefined} />;

  const sessionHeld = props.sessionModelId != null;
  const startHeldBack = startHeldBackBy({ apiKeySaved: props.apiKeySaved, canStart: props.canStart, sessionHeld });
  const modelSignal = props.sessionModelId ?? props.chosenModel ?? 'No hosted model';

  return (
    <main className="control-shell">
      <section className="topbar">
        <div>
          <p className="eyebrow">Tessaline vision demo</p>
          <h1>Parlandrix</h1>
        </div>
        <div className={`status-pill status-pill--${props.phase}`} role="status">
          <StatusIcon phase={props.phase} />
          {/* The pill cuts a long text; the whole of it shows on hover. */}
          <span title={props.statusText}>{props.statusText}</span>
        </div>
      </section>

      <section className="workspace-grid">
        <section className="panel panel--command">
          <div className="panel__header">
            <div>
              <p className="eyebrow">Capture</p>
              <h2>Screen stream</h2>
            </div>
            <div className="panel__signal">
              <span>{modelSignal}</span>
            </div>
          </div>
          <div className="metric-row">
            <Metric
              label="Overlay"
              value={props.overlayVisible ? 'Visible' : 'Hidden'}
              icon={props.overlayVisible ? Eye : EyeOff}
            />
            <Metric label="Regions" value={String(props.regionCount)} icon={Languages} />
            <Metric
              label="Refresh"
              value={`${clampRefreshMs(settings.refreshMs)} ms`}
              icon={RefreshCcw}
            />
          </div>
          <div className="action-row">
            <button
              type="button"
              className="primary-action"
              onClick={() => props.startCapture()}
              disabled={startHeldBack !== undefined}
              title={startHeldBack}
            >
              <Play size={18} />
              <span>Start</span>
            </button>
            <button
              type="button"
              className="tool-button"
              onClick={() => props.toggleOverlay()}
              disabled={!props.apiKeySaved}
            >
              {props.overlayVisible ? <EyeOff size={18} /> : <Eye size={18} />}
              <span>{props.overlayVisible ? 'Hide' : 'Toggle'}</span>
            </button>
            <button
              type="button"
              className="tool-button tool-button--danger"
              onClick={() => props.stopCapture()}
              disabled={!sessionHeld && props.phase === 'idle'}
            >
              <Square size={18} />
              <span>Stop</span>
            </button>
          </div>
        </section>

        <section className="panel panel--key">
          <div className="panel__header">
            <div>
              <p className="eyebrow">Secret</p>
              <h2>Tessaline key</h2>
            </div>
            {props.apiKeySaved ? (
              <CircleCheck className="ok-icon" />
            ) : (
              <KeyRound className="warn-icon" />
            )}
          </div>
          <div className="key-row">
            <input
              type="password"
              aria-label="Tessaline API key"
              value={props.apiKeyInput}
              placeholder={props.apiKeySaved ? SAVED_KEY_PLACEHOLDER : `${API_KEY_PREFIX}...`}
              onChange={(event) => props.setApiKeyInput(event.currentTarget.value)}
            />
            <button
              type="button"
              className="icon-button"
              aria-label="Save key"
              onClick={() => props.saveKey()}
              disabled={props.apiKeyInput.trim() === ''}
            >
              <ShieldCheck size={18} />
            </button>
            <button
              type="button"
              className="icon-button icon-button--danger"
              aria-label="Clear key"
              onClick={() => props.clearKey()}
              disabled={!props.apiKeySaved}
            >
              <Trash2 size={18} />
            </button>
          </div>
        </section>

        <section className="panel panel--placement">
          <div className="panel__header">
            <div>
              <p className="eyebrow">Overlay</p>
              <h2>Placement</h2>
            </div>
            <Monitor />
          </div>
          <label className="field">
            <span>Monitor</span>
            <select
              value={monitorIdText(readMonitorId(settings.overlayMonitorId))}
              onChange={(event) => props.setSetting('overlayMonitorId', event.currentTarget.value)}
            >
              {props.monitorOptions.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>Target</span>
            <input
              type="text"
              value={settings.targetLanguage}
              onChange={(event) => props.setSetting('targetLanguage', event.currentTarget.value)}
            />
          </label>
        </section>

        <section className="panel panel--tuning">
          <div className="panel__header">
            <div>
              <p className="eyebrow">Tuning</p>
              <h2>Latency bias</h2>
            </div>
            <SlidersHorizontal />
          </div>
          <label className="field">
            <span>Capture</span>
            <select
              value={settings.captureQuality}
              onChange={(event) => props.setSetting('captureQuality', event.currentTarget.value)}
            >
              {CAPTURE_OPTIONS.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>Refresh</span>
            <input
              type="number"
              min={600}
              max={5000}
              step={100}
              value={settings.refreshMs}
              onChange={(event) => props.setSetting('refreshMs', Number(event.currentTarget.value))}
            />
          </label>
        </section>
      </section>

      <section className="model-strip">
        {BUILT_IN_MODEL_ORDER.map((id) => {
          const selected = settings.modelPreference === id;
          return (
            <button
              key={id}
              type="button"
              className={selected ? 'model-chip model-chip--selected' : 'model-chip'}
              onClick={() => props.setSetting('modelPreference', selected ? '' : id)}
            >
              <span className={hasReadyMark(props.models, id) ? 'dot dot--ready' : 'dot'} />
              {id}
            </button>
          );
        })}
      </section>
    </main>
  );
}
