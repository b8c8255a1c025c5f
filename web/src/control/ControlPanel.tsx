import { useEffect, useState, useSyncExternalStore } from 'react';
import { CaptureController, deriveCanStart, deriveChosenModel } from './captureController';
import { ControlView, type ViewSettingKey } from './ControlView';

export interface ControlPanelProps {
  /** Tests hand in a controller with fake capture parts; the window makes its own. */
  controller?: CaptureController;
}

export function ControlPanel({ controller: given }: ControlPanelProps) {
  const [controller] = useState(() => given ?? new CaptureController());
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  useEffect(() => {
    const release = controller.listenNativeEvents();
    void controller.load();
    return () => {
      release();
      controller.dispose();
    };
  }, [controller]);

  return (
    <ControlView
      currentSettings={state.currentSettings}
      apiKeyInput={state.apiKeyInput}
      apiKeySaved={state.apiKeySaved}
      models={state.models}
      monitorOptions={controller.monitorField(state)}
      sessionModelId={state.sessionModelId}
      regionCount={state.regionCount}
      phase={state.phase}
      overlayVisible={state.overlayVisible}
      statusText={state.statusText}
      chosenModel={deriveChosenModel(state)}
      canStart={deriveCanStart(state)}
      startCapture={() => void controller.startCapture()}
      stopCapture={() => void controller.stopCapture()}
      toggleOverlay={() => void controller.toggleOverlay().catch(() => undefined)}
      saveKey={() => void controller.saveKey()}
      clearKey={() => void controller.clearKey()}
      setApiKeyInput={(text) => controller.setApiKeyInput(text)}
      setSetting={(key: ViewSettingKey, value) => controller.setSetting(key, value)}
    />
  );
}
