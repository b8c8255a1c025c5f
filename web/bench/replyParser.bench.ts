// Prints the median time that parseItems takes for replies of several shapes, long and hostile ones among them, so that
// growth with a reply's length shows: the time per character should stay about flat from one size to the next.
import { parseItems } from '../src/shared/replyParser';

const ROUNDS = 21;
// Each round parses the reply often enough to take a few milliseconds, whatever its length.
const CHARACTERS_PER_ROUND = 2_000_000;

function entries(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    sourceText: `  Ausgang Nummer ${i} \u2014 bitte hier entlang  `,
    translatedText: `Exit number ${i} \u2014 this way please`,
    sourceLanguage: 'de',
    confidence: 0.5 + (i % 50) / 100,
    bbox: { x: (i % 10) / 10 - 0.02, y: (Math.floor(i / 10) % 5) / 5, width: 0.1234567, height: 0.0456789 },
  }));
}

function fencedReply(count: number): string {
  return [
    'I found the following text regions in the frame and translated them into English.',
    '```json',
    JSON.stringify({ items: entries(count) }, null, 2),
    '```',
    'Boxes are normalised to the full image. Let me know if you need anything else.',
  ].join('\n');
}

/** A reply that the token limit cut off inside its last entry, with no closing fence. */
function cutReply(count: number): string {
  const whole = `\`\`\`json\n${JSON.stringify({ items: entries(count) }, null, 2)}`;
  return whole.slice(0, whole.lastIndexOf('"width"'));
}

const blanks = (count: number) => ' '.repeat(count);

const shapes: [string, string][] = [
  ['50 entries in a fenced block', fencedReply(50)],
  ['500 entries in a fenced block', fencedReply(500)],
  ['5000 entries in a fenced block', fencedReply(5000)],
  ['50 entries, cut off in the 51st', cutReply(51)],
  ['5000 entries, cut off in the 5001st', cutReply(5001)],
  ['"```" + 50k blanks', '```' + blanks(50_000)],
  ['"```" + 200k blanks', '```' + blanks(200_000)],
  ['"```" + 500k blanks', '```' + blanks(500_000)],
  ['"```json" + 500k blanks + "{"', '```json' + blanks(500_000) + '{'],
  ['500k blanks between braces', '{' + blanks(500_000) + '}'],
  ['"{" + 500k "[" (cut, deep)', '{"items":' + '['.repeat(500_000)],
  ['50 entries with lone surrogates', JSON.stringify({ items: entries(50) }).replaceAll('Exit', 'Exit \\ud83d')],
];

let kept = 0;
function parseOnce(reply: string): void {
  try {
    kept += parseItems(reply).length;
  } catch {
    kept += 0;
  }
}

console.log('parseItems, median of ' + ROUNDS + ' rounds');
console.log('shape'.padEnd(40) + 'characters'.padStart(12) + 'us/reply'.padStart(14) + 'ns/char'.padStart(10) + '  items');
for (const [name, reply] of shapes) {
  const perRound = Math.max(1, Math.round(CHARACTERS_PER_ROUND / reply.length));
  for (let i = 0; i < Math.min(perRound, 50); i += 1) parseOnce(reply);
  const perReplyMicros: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const start = performance.now();
    for (let i = 0; i < perRound; i += 1) parseOnce(reply);
    perReplyMicros.push(((performance.now() - start) * 1000) / perRound);
  }
  perReplyMicros.sort((a, b) => a - b);
  const median = perReplyMicros[Math.floor(ROUNDS / 2)];
  let items: number | string;
  try {
    items = parseItems(reply).length;
  } catch {
    items = 'fails';
  }
  console.log(
    name.padEnd(40) +
      String(reply.length).padStart(12) +
      median.toFixed(1).padStart(14) +
      ((median * 1000) / reply.length).toFixed(2).padStart(10) +
      `  ${items}`,
  );
}
if (kept === 0) process.exitCode = 1;
