// Turns one model reply into the translation items that the overlay draws.
import type { BoundingBox, TranslationItem } from './records';

export const MIN_CONFIDENCE = 0.45;
export const MIN_BOX_EXTENT = 0.002;
export const NO_JSON_OBJECT = 'Model response did not contain a JSON object.';

const FENCE = '```';
const JSON_MARK = /json/iy;
const LEADING_BLANKS = /\s*/y;
const LIST_KEYS = new Set(['items', 'translations']);

/**
 * The content of the first fenced block, after the blanks that follow its opening, or undefined when no fence closes.
 * Only the first fence can open a block: nothing but "json" and blanks lies between it and any later one.
 */
function firstFencedBlock(reply: string): string | undefined {
  const open = reply.indexOf(FENCE);
  if (open < 0) return undefined;
  let from = open + FENCE.length;
  JSON_MARK.lastIndex = from;
  if (JSON_MARK.test(reply)) from = JSON_MARK.lastIndex;
  LEADING_BLANKS.lastIndex = from;
  LEADING_BLANKS.test(reply);
  from = LEADING_BLANKS.lastIndex;
  const close = reply.indexOf(FENCE, from);
  return close < 0 ? undefined : reply.slice(from, close);
}

/** The text that holds the reply's JSON: the first fenced block, or the whole reply. */
function jsonCandidate(reply: string): string {
  return firstFencedBlock(reply) ?? reply;
}

/** The text of the reply's JSON object: from the first "{" to the last "}" of the first fenced block, or of the whole reply. */
export function extractJson(reply: string): string {
  const candidate = jsonCandidate(reply);
  const start = candidate.indexOf('{');
  const end = candidate.lastIndexOf('}');
  if (start < 0 || end < start) throw new Error(NO_JSON_OBJECT);
  return candidate.slice(start, end + 1);
}

export function parseItems(reply: string): TranslationItem[] {
  let value: Record<string, unknown>;
  try {
    value = JSON.parse(extractJson(reply)) as Record<string, unknown>;
  } catch (failure) {
    // A reply cut off at the token limit still carries the entries it completed.
    const cut = completeEntriesOfCutReply(reply);
    if (!cut) throw failure;
    value = cut;
  }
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

/**
 * The reply's object closed after the last complete entry of its list, when the reply is valid JSON from its first
 * "{" up to where it breaks off inside the "items" or "translations" list of that object, after one entry at least.
 */
function completeEntriesOfCutReply(reply: string): Record<string, unknown> | undefined {
  const candidate = jsonCandidate(reply);
  const start = candidate.indexOf('{');
  if (start < 0) return undefined;
  const text = candidate.slice(start);
  const end = cutListEnd(text);
  if (end === undefined) return undefined;
  try {
    return JSON.parse(`${text.slice(0, end)}]}`) as Record<string, unknown>;
  } catch {
    return undefined;
  }
}

type Expect = 'value' | 'key' | 'colon' | 'after';
const RAN_OUT = -2;
const INVALID = -1;
const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const NUMBER_PREFIX = /-?(?:(?:0|[1-9]\d*)(?:\.\d+(?:[eE][+-]?\d*)?|\.|[eE][+-]?\d*)?)?/y;
const NUMBER_START = /[-0-9]/;
const NUMBER_CHARACTER = /[-+.eE0-9]/;
const LITERALS = ['true', 'false', 'null'];

function isJsonBlank(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

/**
 * One pass over a text that begins with "{": where the last complete entry of the object's list ends, when the text
 * is a valid beginning of JSON that runs out inside that list; otherwise undefined.
 */
function cutListEnd(text: string): number | undefined {
  const stack: string[] = [];
  let expect = 'value' as Expect;
  let justOpened = false;
  let key = '';
  let listDepth = -1;
  let entryEnd = 0;
  let entries = 0;
  const valueEnded = (end: number) => {
    if (stack.length === listDepth) {
      entryEnd = end;
      entries += 1;
    }
    expect = 'after';
    justOpened = false;
  };

  let i = 0;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (isJsonBlank(code)) {
      i += 1;
      continue;
    }
    const c = text[i];
    const top = stack[stack.length - 1];
    if ((c === '}' && top === '{' && (expect === 'after' || (expect === 'key' && justOpened))) ||
        (c === ']' && top === '[' && (expect === 'after' || (expect === 'value' && justOpened)))) {
      if (stack.length === listDepth) listDepth = -1;
      stack.pop();
      if (stack.length === 0) return undefined;
      valueEnded(i + 1);
      i += 1;
      continue;
    }
    if (expect === 'after') {
      if (c !== ',') return undefined;
      expect = top === '{' ? 'key' : 'value';
      justOpened = false;
      i += 1;
      continue;
    }
    if (expect === 'colon') {
      if (c !== ':') return undefined;
      expect = 'value';
      i += 1;
      continue;
    }
    if (expect === 'key') {
      if (c !== '"') return undefined;
      const end = stringEnd(text, i);
      if (end === INVALID) return undefined;
      if (end === RAN_OUT) break;
      if (stack.length === 1) key = JSON.parse(text.slice(i, end)) as string;
      expect = 'colon';
      i = end;
      continue;
    }
    if (c === '{' || c === '[') {
      stack.push(c);
      if (c === '[' && stack.length === 2 && LIST_KEYS.has(key)) {
        listDepth = 2;
        entries = 0;
      }
      expect = c === '{' ? 'key' : 'value';
      justOpened = true;
      i += 1;
      continue;
    }
    const end = c === '"' ? stringEnd(text, i) : NUMBER_START.test(c) ? numberEnd(text, i) : literalEnd(text, i);
    if (end === INVALID) return undefined;
    if (end === RAN_OUT) break;
    valueEnded(end);
    i = end;
  }
  return listDepth === 2 && entries > 0 ? entryEnd : undefined;
}

/** The index after the string that opens at `start`, RAN_OUT when the text ends inside it, or INVALID. */
function stringEnd(text: string, start: number): number {
  let i = start + 1;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (code === 0x22) return i + 1;
    if (code < 0x20) return INVALID;
    if (code !== 0x5c) {
      i += 1;
      continue;
    }
    const escaped = text[i + 1];
    if (escaped === undefined) return RAN_OUT;
    if (escaped === 'u') {
      const digits = text.slice(i + 2, i + 6);
      if (!/^[0-9a-fA-F]*$/.test(digits)) return INVALID;
      if (digits.length < 4) return RAN_OUT;
      i += 6;
    } else if ('"\\/bfnrt'.includes(escaped)) {
      i += 2;
    } else {
      return INVALID;
    }
  }
  return RAN_OUT;
}

/** The index after the number that begins at `start`; one that runs to the end of the text may go on, so it ran out. */
function numberEnd(text: string, start: number): number {
  let i = start;
  while (i < text.length && NUMBER_CHARACTER.test(text[i])) i += 1;
  if (i === text.length) {
    NUMBER_PREFIX.lastIndex = start;
    return NUMBER_PREFIX.test(text) && NUMBER_PREFIX.lastIndex === i ? RAN_OUT : INVALID;
  }
  NUMBER.lastIndex = start;
  return NUMBER.test(text) && NUMBER.lastIndex === i ? i : INVALID;
}

function literalEnd(text: string, start: number): number {
  for (const literal of LITERALS) {
    const piece = text.slice(start, start + literal.length);
    if (piece === literal) return start + literal.length;
    if (start + piece.length === text.length && literal.startsWith(piece)) return RAN_OUT;
  }
  return INVALID;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function toItem(entry: unknown, index: number): TranslationItem | undefined {
  if (!isRecord(entry)) return undefined;
  const sourceText = wellFormed(trimText(entry.sourceText));
  const translatedText = wellFormed(trimText(entry.translatedText));
  const sourceLanguage = wellFormed(trimText(entry.sourceLanguage)) || 'unknown';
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

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text with each lone surrogate as U+FFFD, since the bridge refuses a message that holds one. */
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, '\uFFFD');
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
