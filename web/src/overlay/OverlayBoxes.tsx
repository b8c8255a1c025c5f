import type { CSSProperties } from 'react';
import type { BoundingBox, TranslationItem } from '../shared/records';

/** The fields of a translation item that the overlay draws. */
export type OverlayBoxItem = Pick<TranslationItem, 'id' | 'translatedText' | 'bbox'>;

export interface OverlayBoxesProps {
  boxes: readonly OverlayBoxItem[];
}

// Boxes arrive rounded to six decimals, so four decimals of a percent lose nothing and drop float noise (0.3 * 100).
function percent(value: number): string {
  return `${Math.round(value * 100 * 10_000) / 10_000}%`;
}

export function boxStyle(bbox: BoundingBox): CSSProperties {
  return {
    left: percent(bbox.x),
    top: percent(bbox.y),
    width: percent(bbox.width),
    minHeight: percent(Math.max(bbox.height, 0.04)),
  };
}

export function OverlayBoxes({ boxes }: OverlayBoxesProps) {
  return (
    <main className="overlay-root" aria-hidden="true" data-testid="translation-overlay">
      {boxes.map((item) => (
        <div
          key={item.id}
          className="translation-box"
          data-testid="translation-box"
          style={boxStyle(item.bbox)}
        >
          <span>{item.translatedText}</span>
        </div>
      ))}
    </main>
  );
}
