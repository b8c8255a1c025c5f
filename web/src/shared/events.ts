// The seven events between the native half, the control window and the overlay.

export const EVENTS = {
  /** Native half to every window; the control window toggles the overlay. */
  toggleOverlay: 'hotkey:toggle-overlay',
  /** Native half to every window; the control window stops the capture. */
  trayStopCapture: 'tray:stop-capture',
  /** Native half to every window, just before the process exits. */
  quitRequested: 'app:quit-requested',
  /** Native half to every window: a monitor was added or removed, moved, resized, or the primary changed. */
  monitorsChanged: 'monitors:changed',
  /** Control window to the overlay: the list of items of one cycle. */
  updateBoxes: 'overlay:update-boxes',
  /** Control window to the overlay: no boxes. */
  clearBoxes: 'overlay:clear',
  /** Control window to the overlay: the monitor to cover. */
  setBounds: 'overlay:set-bounds',
} as const;

export const OVERLAY_LABEL = 'overlay';
export const MAIN_LABEL = 'main';
