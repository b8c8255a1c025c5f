// The overlay window's behaviour: click-through and on top from the start, and the three orders of the control window.
import { useEffect, useState } from 'react';
import { currentWindow, listen } from '../platform/platform';
import { EVENTS } from '../shared/events';
import type { SetBoundsPayload, TranslationItem } from '../shared/records';
import { placeOverlay } from './overlayPlacement';

const ignore = () => undefined;

/** The boxes that the overlay draws, as the control window last sent them. */
export function useOverlayBoxes(): TranslationItem[] {
  const [boxes, setBoxes] = useState<TranslationItem[]>([]);

  useEffect(() => {
    const overlay = currentWindow();
    void overlay.setIgnoreCursorEvents(true).catch(ignore);
    void overlay.setAlwaysOnTop(true).catch(ignore);
    const releases = [
      listen<TranslationItem[]>(EVENTS.updateBoxes, (items) => {
        // Anything but a list has no drawing; the boxes stay as they were.
        if (Array.isArray(items)) setBoxes(items);
      }),
      listen(EVENTS.clearBoxes, () => setBoxes([])),
      listen<SetBoundsPayload | null>(EVENTS.setBounds, (payload) => {
        const monitorId = payload && typeof payload.monitorId === 'string' ? payload.monitorId : 'primary';
        const monitorName = payload && typeof payload.monitorName === 'string' ? payload.monitorName : null;
        void placeOverlay(monitorId, monitorName).catch(ignore);
      }),
    ];
    return () => releases.forEach((release) => release());
  }, []);

  return boxes;
}
