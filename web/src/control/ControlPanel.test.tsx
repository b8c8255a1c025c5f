import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { ControlPanel } from './ControlPanel';
import { createTestBed, settle } from './captureTestBed';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => act(settle);

async function mounted() {
  const bed = await createTestBed({ load: false });
  const view = render(
    <StrictMode>
      <ControlPanel controller={bed.controller} />
    </StrictMode>,
  );
  await flush();
  return { bed, view };
}

describe('control panel', () => {
  it('shows the boot screen until the loading ends, then the view with the loaded state', async () => {
    const bed = await createTestBed({ load: false, settings: { targetLanguage: 'Dutch' } });
    const view = render(<ControlPanel controller={bed.controller} />);
    expect(view.container.querySelector('main.boot')).not.toBeNull();
    await flush();
    expect(view.container.querySelector('main.control-shell')).not.toBeNull();
    expect(screen.getByDisplayValue('Dutch')).toBeDefined();
    expect(bed.fake.callsOf('has_api_key')).toHaveLength(1);
  });

  it('runs each native event once through one subscription, also under strict mode\'s double mount', async () => {
    const { bed } = await mounted();
    expect(bed.fake.listenerCount('hotkey:toggle-overlay')).toBe(1);
    expect(bed.fake.listenerCount('tray:stop-capture')).toBe(1);
    expect(bed.fake.listenerCount('app:quit-requested')).toBe(1);

    bed.fake.emit('hotkey:toggle-overlay', 'Ctrl+Alt+O');
    await flush();
    expect(bed.pickScreen).toHaveBeenCalledTimes(1);
    expect(bed.controller.state.phase).toBe('active');

    bed.fake.emit('tray:stop-capture');
    await flush();
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
    expect(bed.controller.state.phase).toBe('idle');
  });

  it('starts a stop on quit', async () => {
    const { bed } = await mounted();
    await act(() => bed.controller.startCapture());
    bed.fake.emit('app:quit-requested');
    await flush();
    expect(bed.fake.callsOf('delete_stream')).toEqual([{ streamId: 'stream-1' }]);
  });

  it('drives the flows from the view\'s controls', async () => {
    const { bed } = await mounted();
    fireEvent.click(screen.getByRole('button', { name: /Start/ }));
    await flush();
    expect(bed.controller.state.phase).toBe('active');
    fireEvent.click(screen.getByRole('button', { name: /Hide/ }));
    await flush();
    expect(bed.controller.state.phase).toBe('warming');
    fireEvent.click(screen.getByRole('button', { name: /Stop/ }));
    await flush();
    expect(bed.controller.state.phase).toBe('idle');

    fireEvent.change(screen.getByLabelText('Tessaline API key'), { target: { value: 'tsn_fake' } });
    expect(bed.controller.state.apiKeyInput).toBe('tsn_fake');
  });

  it('releases its subscriptions and stops a running capture when it goes away', async () => {
    const { bed, view } = await mounted();
    await act(() => bed.controller.startCapture());
    view.unmount();
    await flush();
    expect(bed.fake.listenerCount('hotkey:toggle-overlay')).toBe(0);
    expect(bed.fake.callsOf('delete_stream')).toHaveLength(1);
  });
});
