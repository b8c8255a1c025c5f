import { useLayoutEffect } from 'react';
import { useDrawnRegion } from './drawnRegion';
import { OverlayBoxes } from './OverlayBoxes';
import { useOverlayBoxes } from './useOverlayBoxes';

// The theme paints the control window's dark background on html and body; the overlay must show the screen instead.
function useTransparentPage() {
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.classList.add('overlay-page');
    return () => root.classList.remove('overlay-page');
  }, []);
}

export function OverlayWindow() {
  useTransparentPage();
  const boxes = useOverlayBoxes();
  useDrawnRegion(boxes);
  return <OverlayBoxes boxes={boxes} />;
}
