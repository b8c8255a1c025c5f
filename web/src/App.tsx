import { useState } from 'react';
import { ControlPanel } from './control/ControlPanel';
import { OverlayWindow } from './overlay/OverlayWindow';
import { currentLabel } from './platform/platform';
import { OVERLAY_LABEL } from './shared/events';

/** Renders the view of the window that the page runs in; a page never switches views. */
export function App() {
  const [label] = useState(currentLabel);
  return label === OVERLAY_LABEL ? <OverlayWindow /> : <ControlPanel />;
}
