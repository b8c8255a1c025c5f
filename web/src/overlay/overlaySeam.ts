import type { OverlayBoxItem } from './OverlayBoxes';

// Stand-in for the overlay's event listeners until the overlay logic lands; then this file goes.
export function useOverlayBoxes(): readonly OverlayBoxItem[] {
  return [];
}
