import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/styles.css';
import { ControlView, type ControlViewProps } from '../../../src/control/ControlView';
import { VIEW_SCENARIOS } from './scenarios';
import { renderApp } from './appScenario';

declare global {
  interface Window {
    /** Every view operation called, in order, for the tests to read. */
    __viewCalls: unknown[][];
  }
}

window.__viewCalls = [];
const record =
  (name: string) =>
  (...args: unknown[]) => {
    window.__viewCalls.push([name, ...args]);
  };

function ViewScenario({ name }: { name: string }) {
  const state = VIEW_SCENARIOS[name];
  if (!state) return <p id="harness-error">unknown scenario {name}</p>;
  const props: ControlViewProps = {
    ...state,
    startCapture: record('startCapture'),
    stopCapture: record('stopCapture'),
    toggleOverlay: record('toggleOverlay'),
    saveKey: record('saveKey'),
    clearKey: record('clearKey'),
    setApiKeyInput: record('setApiKeyInput'),
    setSetting: record('setSetting'),
  };
  return <ControlView {...props} />;
}

const params = new URLSearchParams(location.search);
const root = createRoot(document.getElementById('root')!);
if (params.get('mode') === 'app') {
  renderApp(root, params);
} else {
  root.render(
    <StrictMode>
      <ViewScenario name={params.get('scenario') ?? 'boot'} />
    </StrictMode>,
  );
}
