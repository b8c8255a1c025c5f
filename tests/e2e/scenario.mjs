// Scripted model replies and what the overlay must draw from them.
import { SCREEN, SCREEN_TEXTS } from './bed.mjs';

const round6 = (v) => Math.round(v * 1e6) / 1e6;

function boxOf(t) {
  return { x: round6(t.x / SCREEN.width), y: round6(t.y / SCREEN.height), width: round6(t.w / SCREEN.width), height: round6(t.h / SCREEN.height) };
}

const [welcome, save, update, exit] = SCREEN_TEXTS;

// Four entries to draw (the last one cut at the frame's right edge and given the minimum height),
// and two the page must drop: one below the confidence threshold, one without a translation.
export function screenItems(counter = '') {
  return [
    { sourceText: welcome.text, translatedText: `Welcome back${counter}`, sourceLanguage: 'German', confidence: 0.97, bbox: boxOf(welcome) },
    { sourceText: save.text, translatedText: 'Please save your work', sourceLanguage: 'German', confidence: 0.91, bbox: boxOf(save) },
    { sourceText: 'Unleserlich', translatedText: 'Illegible', sourceLanguage: 'German', confidence: 0.3, bbox: { x: 0.4, y: 0.4, width: 0.1, height: 0.05 } },
    { sourceText: update.text, translatedText: 'Update available', sourceLanguage: 'French', bbox: boxOf(update) },
    { sourceText: 'Logo', translatedText: '   ', sourceLanguage: 'German', confidence: 0.99, bbox: { x: 0.5, y: 0.5, width: 0.1, height: 0.1 } },
    { sourceText: exit.text, translatedText: 'Exit', sourceLanguage: 'German', confidence: 0.8, bbox: { x: 0.9, y: boxOf(exit).y, width: 0.5, height: 0.01 } },
  ];
}

// What the overlay must show for screenItems(), as fractions of the screen.
export const EXPECTED_BOXES = [
  { text: 'Welcome back', ...boxOf(welcome), minHeight: boxOf(welcome).height },
  { text: 'Please save your work', ...boxOf(save), minHeight: boxOf(save).height },
  { text: 'Update available', ...boxOf(update), minHeight: boxOf(update).height },
  { text: 'Exit', x: 0.9, y: boxOf(exit).y, width: 0.1, minHeight: 0.04 },
];

export const items = (list) => ({ kind: 'items', items: list });

// Replies as a real screen gives them: each one with other texts ("{n}" is the request's number), its
// boxes moved a little, so that the overlay redraws every cycle.
export function changingReplies(count) {
  const moved = (i) =>
    screenItems(' #{n}').map((item, k) => ({
      ...item,
      bbox: { ...item.bbox, x: round6(Math.min(item.bbox.x + ((i + k) % 5) * 0.004, 0.95)) },
    }));
  return { replies: Array.from({ length: count }, (_, i) => items(moved(i))), fallback: items(moved(0)) };
}
