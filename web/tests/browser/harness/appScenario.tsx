import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';
import { App } from '../../../src/App';
import { installFakePlatform, makeMonitor, type FakeNative } from '../../../src/platform/fakePlatform';

declare global {
  interface Window {
    /** The fake native half behind the page, for the tests to drive and read. */
    __fake: FakeNative;
  }
}

const never = () => new Promise<never>(() => undefined);

/**
 * The real page on the fake native half. URL parameters: label (main, overlay), key (saved, none),
 * store (ok, hang, fail), monitors (how many), primary (index of the primary monitor).
 */
export function renderApp(root: Root, params: URLSearchParams) {
  const count = Number(params.get('monitors') ?? '2');
  const monitors = Array.from({ length: count }, (_, index) =>
    makeMonitor(index === 0 ? 'DP-1' : null, index * 1920, 0, 1920, 1080, index === 1 ? 1.5 : 1),
  );
  const primaryIndex = params.get('primary');
  const fake = installFakePlatform({
    label: params.get('label') ?? 'main',
    monitors,
    primary: primaryIndex === null ? undefined : (monitors[Number(primaryIndex)] ?? null),
  });
  let keySaved = params.get('key') === 'saved';
  fake
    .on('has_api_key', () => keySaved)
    .on('save_api_key', () => {
      keySaved = true;
      return null;
    })
    .on('clear_api_key', () => {
      keySaved = false;
      return null;
    })
    .on('delete_stream', () => null);
  const store = params.get('store');
  if (store === 'hang') fake.on('plugin:store|load', never);
  if (store === 'fail') fake.on('plugin:store|load', () => Promise.reject('Store file is unreadable'));
  window.__fake = fake;

  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
