import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import {
  ControlView,
  savedKeyPlaceholder,
  type ControlViewProps,
  type ViewPhase,
} from './ControlView';

afterEach(cleanup);

const MODEL_IDS = [
  'Qwen/Qwen3.6-27B-FP8',
  'Hcompany/Holo3-35B-A3B',
  'Qwen/Qwen3.6-35B-A3B-FP8',
  'google/gemma-4-26B-A4B-it',
  'google/gemma-4-31B-it',
];

function viewProps(overrides: Partial<ControlViewProps> = {}): ControlViewProps {
  return {
    currentSettings: {
      targetLanguage: 'English',
      refreshMs: 1000,
      captureQuality: 'fast',
      overlayMonitorId: 'primary',
      modelPreference: '',
    },
    apiKeyInput: '',
    apiKeySaved: true,
    models: [],
    monitorOptions: [
      { id: 'primary', label: 'Primary monitor' },
      { id: '0', label: 'Monitor 1' },
    ],
    sessionModelId: null,
    regionCount: 0,
    phase: 'idle',
    overlayVisible: false,
    statusText: 'Ready',
    chosenModel: null,
    canStart: true,
    startCapture: vi.fn(),
    stopCapture: vi.fn(),
    toggleOverlay: vi.fn(),
    saveKey: vi.fn(),
    clearKey: vi.fn(),
    setApiKeyInput: vi.fn(),
    setSetting: vi.fn(),
    ...overrides,
  };
}

function button(name: string): HTMLButtonElement {
  return screen.getByRole('button', { name }) as HTMLButtonElement;
}

function metricValue(label: string): string | null {
  const tile = [...document.querySelectorAll('.metric')].find(
    (metric) => metric.querySelector('span')?.textContent === label,
  );
  return tile?.querySelector('strong')?.textContent ?? null;
}

describe('control view', () => {
  it('shows only the pulsing radio icon until the settings are loaded', () => {
    const { container } = render(<ControlView {...viewProps({ currentSettings: null })} />);
    const boot = container.querySelector('main.boot');
    expect(boot).not.toBeNull();
    expect(container.children).toHaveLength(1);
    expect(boot!.children).toHaveLength(1);
    expect(boot!.querySelector('svg.boot__icon.lucide-radio')).not.toBeNull();
    expect(container.textContent).toBe('');
  });

  it('tells on the boot screen why the loading failed', () => {
    const { container } = render(
      <ControlView
        {...viewProps({ currentSettings: null, phase: 'error', statusText: 'Store file is unreadable' })}
      />,
    );
    expect(container.querySelector('main.boot svg.boot__icon')).not.toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Store file is unreadable');
    expect(container.querySelector('.control-shell')).toBeNull();
  });

  it.each<[string, Partial<ControlViewProps>, Record<string, boolean>]>([
    [
      'no key saved',
      { apiKeySaved: false, canStart: false },
      { Start: false, Toggle: false, Stop: false, 'Clear key': false, 'Save key': false },
    ],
    [
      'key saved, idle',
      {},
      { Start: true, Toggle: true, Stop: false, 'Clear key': true, 'Save key': false },
    ],
    [
      'capture under way with a session',
      { phase: 'publishing', canStart: false, sessionModelId: MODEL_IDS[0] },
      { Start: false, Toggle: true, Stop: true },
    ],
    [
      'prompting before any session',
      { phase: 'prompting', canStart: false },
      { Start: false, Stop: true },
    ],
    [
      'error after a failed start, no session',
      { phase: 'error', canStart: true, statusText: 'Permission denied' },
      { Start: true, Stop: true },
    ],
    [
      'session held while idle',
      { phase: 'idle', sessionModelId: MODEL_IDS[1] },
      { Start: false, Stop: true },
    ],
    ['blank key text', { apiKeyInput: '   ' }, { 'Save key': false }],
    ['key text typed', { apiKeyInput: ' tsn_fake ' }, { 'Save key': true }],
  ])('enables the controls as the state allows: %s', (_name, overrides, enabled) => {
    render(<ControlView {...viewProps(overrides)} />);
    for (const [name, expected] of Object.entries(enabled)) {
      expect(button(name).disabled, name).toBe(!expected);
    }
  });

  it.each<[ViewPhase, string]>([
    ['idle', 'lucide-radio'],
    ['prompting', 'lucide-radio'],
    ['connecting', 'lucide-radio'],
    ['publishing', 'lucide-radio'],
    ['active', 'lucide-zap'],
    ['warming', 'lucide-radio'],
    ['stopping', 'lucide-radio'],
    ['error', 'lucide-triangle-alert'],
  ])('gives the status pill of phase %s its class and the %s icon', (phase, icon) => {
    const { container } = render(
      <ControlView {...viewProps({ phase, statusText: `status of ${phase}` })} />,
    );
    const pill = container.querySelector('.status-pill')!;
    expect(pill.className).toBe(`status-pill status-pill--${phase}`);
    expect(pill.querySelector(`svg.${icon}`)).not.toBeNull();
    expect(pill.querySelector('span')!.textContent).toBe(`status of ${phase}`);
  });

  it('shows the key panel for a missing and for a saved key', () => {
    const { container, rerender } = render(
      <ControlView {...viewProps({ apiKeySaved: false, canStart: false })} />,
    );
    const field = screen.getByLabelText('Tessaline API key') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.placeholder).toBe('tsn_...');
    expect(container.querySelector('svg.warn-icon.lucide-key-round')).not.toBeNull();
    expect(container.querySelector('.ok-icon')).toBeNull();

    rerender(<ControlView {...viewProps({ apiKeySaved: true })} />);
    // the page runs on Linux here: the Secret Service keeps the key
    expect(field.placeholder).toBe('Saved in the login keyring');
    expect(field.value).toBe('');
    expect(container.querySelector('svg.ok-icon.lucide-circle-check')).not.toBeNull();
    expect(container.querySelector('.warn-icon')).toBeNull();
  });

  it.each<[string, string, string]>([
    [
      'Windows',
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0',
      'Saved in Windows Credential Manager',
    ],
    [
      'Linux',
      'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36',
      'Saved in the login keyring',
    ],
    ['an unknown platform', '', 'Saved in the login keyring'],
  ])('names the store of a saved key on %s', (_name, userAgent, text) => {
    expect(savedKeyPlaceholder(userAgent)).toBe(text);
  });

  it.each<[string, Partial<ControlViewProps>, string | null]>([
    ['no key saved', { apiKeySaved: false, canStart: false }, 'Save your Tessaline API key first'],
    ['a start under way', { phase: 'connecting', canStart: false }, 'A capture is under way'],
    ['a session held', { phase: 'active', sessionModelId: MODEL_IDS[0] }, 'A capture is under way'],
    ['Start enabled', {}, null],
  ])('says in its title why Start is disabled: %s', (_name, overrides, title) => {
    render(<ControlView {...viewProps(overrides)} />);
    expect(button('Start').getAttribute('title')).toBe(title);
    expect(button('Start').disabled).toBe(title !== null);
  });

  it('labels the toggle and the overlay metric by the overlay visibility', () => {
    const { rerender } = render(<ControlView {...viewProps({ overlayVisible: true })} />);
    expect(button('Hide').querySelector('svg.lucide-eye-off')).not.toBeNull();
    expect(metricValue('Overlay')).toBe('Visible');

    rerender(<ControlView {...viewProps({ overlayVisible: false })} />);
    expect(button('Toggle').querySelector('svg.lucide-eye')).not.toBeNull();
    expect(metricValue('Overlay')).toBe('Hidden');
  });

  it.each<[string, Partial<ControlViewProps>, string]>([
    ['the session model during a capture', { sessionModelId: MODEL_IDS[2], chosenModel: MODEL_IDS[0] }, MODEL_IDS[2]],
    ['the chosen model without a session', { chosenModel: MODEL_IDS[3] }, MODEL_IDS[3]],
    ['a fallback text when nothing can be chosen', { chosenModel: null }, 'No hosted model'],
  ])('shows as the model signal %s', (_name, overrides, expected) => {
    const { container } = render(<ControlView {...viewProps(overrides)} />);
    expect(container.querySelector('.panel__signal span')!.textContent).toBe(expected);
  });

  it.each<[unknown, string]>([
    [1000, '1000 ms'],
    [0, '1000 ms'],
    [250, '600 ms'],
    [7000, '5000 ms'],
    [1234.5, '1235 ms'],
  ])('shows refresh %s in effect as %s', (refreshMs, expected) => {
    const props = viewProps();
    props.currentSettings = { ...props.currentSettings!, refreshMs: refreshMs as number };
    render(<ControlView {...props} />);
    expect(metricValue('Refresh')).toBe(expected);
  });

  it('counts the regions drawn', () => {
    render(<ControlView {...viewProps({ regionCount: 3 })} />);
    expect(metricValue('Regions')).toBe('3');
  });

  it('calls exactly one operation per control', () => {
    const props = viewProps({ apiKeyInput: 'tsn_fake', sessionModelId: null });
    const { container } = render(<ControlView {...props} />);
    const handlers = {
      Start: props.startCapture,
      Toggle: props.toggleOverlay,
      'Save key': props.saveKey,
      'Clear key': props.clearKey,
    };
    for (const [name, handler] of Object.entries(handlers)) {
      fireEvent.click(button(name));
      expect(handler, name).toHaveBeenCalledTimes(1);
    }
    expect(props.stopCapture).not.toHaveBeenCalled();

    fireEvent.change(screen.getByLabelText('Tessaline API key'), { target: { value: 'tsn_other' } });
    expect(props.setApiKeyInput).toHaveBeenCalledWith('tsn_other');

    const [monitor, capture] = container.querySelectorAll('select');
    fireEvent.change(monitor, { target: { value: '0' } });
    fireEvent.change(capture, { target: { value: 'sharp' } });
    const target = container.querySelector('input[type="text"]')!;
    fireEvent.change(target, { target: { value: 'Deutsch' } });
    const refresh = container.querySelector('input[type="number"]')!;
    fireEvent.change(refresh, { target: { value: '2500' } });
    fireEvent.change(refresh, { target: { value: '' } });
    expect(vi.mocked(props.setSetting).mock.calls).toEqual([
      ['overlayMonitorId', '0'],
      ['captureQuality', 'sharp'],
      ['targetLanguage', 'Deutsch'],
      ['refreshMs', 2500],
      ['refreshMs', 0],
    ]);
  });

  it('offers the monitors and capture qualities in order', () => {
    const { container } = render(<ControlView {...viewProps()} />);
    const [monitor, capture] = container.querySelectorAll('select');
    expect([...monitor.options].map((o) => [o.value, o.text])).toEqual([
      ['primary', 'Primary monitor'],
      ['0', 'Monitor 1'],
    ]);
    expect([...capture.options].map((o) => [o.value, o.text])).toEqual([
      ['fast', 'Fast 720p'],
      ['balanced', 'Balanced 900p'],
      ['sharp', 'Sharp 1080p'],
    ]);
  });

  it('selects a chip, and makes the choice automatic again from the selected chip', () => {
    const props = viewProps();
    props.currentSettings = { ...props.currentSettings!, modelPreference: MODEL_IDS[1] };
    const { container } = render(<ControlView {...props} />);
    const chips = [...container.querySelectorAll<HTMLButtonElement>('.model-strip .model-chip')];
    expect(chips.map((chip) => chip.textContent)).toEqual(MODEL_IDS);
    expect(chips.map((chip) => chip.classList.contains('model-chip--selected'))).toEqual([
      false, true, false, false, false,
    ]);
    fireEvent.click(chips[1]);
    fireEvent.click(chips[4]);
    expect(vi.mocked(props.setSetting).mock.calls).toEqual([
      ['modelPreference', ''],
      ['modelPreference', MODEL_IDS[4]],
    ]);
  });

  it('marks a chip ready only for the exact status "ready" of its first entry', () => {
    const models = [
      { id: MODEL_IDS[0], status: 'ready' },
      { id: MODEL_IDS[1], status: 'READY' },
      { id: MODEL_IDS[2] },
      { id: MODEL_IDS[3], status: 'loading' },
      { id: MODEL_IDS[3], status: 'ready' },
      { id: 'someone/else', status: 'ready' },
    ];
    const { container } = render(<ControlView {...viewProps({ models })} />);
    const dots = [...container.querySelectorAll('.model-chip .dot')];
    expect(dots.map((dot) => dot.classList.contains('dot--ready'))).toEqual([
      true, false, false, false, false,
    ]);
  });
});
