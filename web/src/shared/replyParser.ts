// Turns one model reply into the translation items that the overlay draws.
import type { BoundingBox, TranslationItem } from './records';

export const MIN_CONFIDENCE = 0.45;
export const MIN_BOX_EXTENT = 0.002;
export const NO_JSON_OBJECT = 'Model response did not contain a JSON object.';

const FIRST_FENCED_BLOCK = /```(?:json)?\s*([\s\S]*?)```/i;

/** The text of the reply's JSON object: from the first "{" to the last "}" of the first fenced block, or of the whole reply. */
export function extractJson(reply: string): string {
  const fenced = FIRST_FENCED_BLOCK.exec(reply);
  const candidate = fenced ? fenced[1] : reply;
  const start = candidate.indexOf('{');
  const end = candidate.lastIndexOf('}');
  if (start < 0 || end < start) throw new Error(NO_JSON_OBJECT);
  return candidate.slice(start, end + 1);
}

export function parseItems(reply: string): TranslationItem[] {
  const value = JSON.parse(extractJson(reply)) as Record<string, unknown>;
  const entries = Array.isArray(value.items)
    ? value.items
    : Array.isArray(value.translations)
      ? value.translations
      : [];
  const items: TranslationItem[] = [];
  entries.forEach((entry: unknown, index: number) => {
    const item = toItem(entry, index);
    if (item) items.push(item);
  });
  return items;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function toItem(entry: unknown, index: number): TranslationItem | undefined {
  if (!isRecord(entry)) return undefined;
  const sourceText = trimText(entry.sourceText);
  const translatedText = trimText(entry.translatedText);
  const sourceLanguage = trimText(entry.sourceLanguage) || 'unknown';
  const confidence = finiteOr(entry.confidence, 1);
  const raw = readBox(entry.bbox);
  if (!sourceText || !translatedText || confidence < MIN_CONFIDENCE || !raw) return undefined;
  const bbox = normalizeBox(raw);
  if (bbox.width <= MIN_BOX_EXTENT || bbox.height <= MIN_BOX_EXTENT) return undefined;
  return {
    id: `${index}-${hash36(`${sourceText}:${translatedText}`)}`,
    sourceText,
    translatedText,
    sourceLanguage,
    confidence,
    bbox,
  };
}

/** Any object counts, a list too (its box is all zeros and gets dropped later). */
export function readBox(value: unknown): BoundingBox | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const box = value as Record<string, unknown>;
  return {
    x: finiteOr(box.x, 0),
    y: finiteOr(box.y, 0),
    width: finiteOr(box.width, 0),
    height: finiteOr(box.height, 0),
  };
}

/** Clamps the box into the frame, cutting its extent at the right and bottom edges. */
export function normalizeBox(raw: BoundingBox): BoundingBox {
  const x = clamp01(raw.x);
  const y = clamp01(raw.y);
  const width = Math.min(clamp01(raw.width), 1 - x);
  const height = Math.min(clamp01(raw.height), 1 - y);
  return { x: round6(x), y: round6(y), width: round6(width), height: round6(height) };
}

export function clamp01(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function round6(value: number): number {
  return Math.round(value * 1_000_000) / 1_000_000;
}

/** Trims every Unicode white space and line terminator; anything but a text gives "". */
export function trimText(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** A 31-multiplier hash over UTF-16 code units, in base 36. */
export function hash36(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) {
    h = (h * 31 + text.charCodeAt(i)) >>> 0;
  }
  return h.toString(36);
}
