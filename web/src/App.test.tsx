import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { installFakePlatform } from './platform/fakePlatform';
import { App } from './App';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('root view', () => {
  it('renders the overlay in the window labelled "overlay"', async () => {
    installFakePlatform({ label: 'overlay' });
    const { container } = render(<App />);
    await act(async () => undefined);
    expect(container.querySelector('[data-testid="translation-overlay"]')).not.toBeNull();
  });

  it('renders the control window for any other label', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"data": []}')));
    const fake = installFakePlatform({ label: 'main' });
    fake.on('has_api_key', () => false);
    const { container } = render(<App />);
    expect(container.querySelector('main.boot')).not.toBeNull();
    await act(async () => {
      for (let i = 0; i < 50; i += 1) await Promise.resolve();
    });
    expect(container.querySelector('main.control-shell')).not.toBeNull();
  });
});
