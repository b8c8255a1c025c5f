// Prints the median time that parseItems takes for one reply of 50 items in a fenced block with prose around it.
import { parseItems } from '../src/shared/replyParser';

const ITEMS = 50;
const ROUNDS = 41;
const REPLIES_PER_ROUND = 200;

function sampleReply(): string {
  const items = Array.from({ length: ITEMS }, (_, i) => ({
    sourceText: `  Ausgang Nummer ${i} \u2014 bitte hier entlang  `,
    translatedText: `Exit number ${i} \u2014 this way please`,
    sourceLanguage: 'de',
    confidence: 0.5 + (i % 50) / 100,
    bbox: { x: (i % 10) / 10 - 0.02, y: Math.floor(i / 10) / 5, width: 0.1234567, height: 0.0456789 },
  }));
  return [
    'I found the following text regions in the frame and translated them into English.',
    '```json',
    JSON.stringify({ items }, null, 2),
    '```',
    'Boxes are normalised to the full image. Let me know if you need anything else.',
  ].join('\n');
}

const reply = sampleReply();
let kept = 0;
for (let i = 0; i < 500; i += 1) kept += parseItems(reply).length;

const perReplyMicros: number[] = [];
for (let round = 0; round < ROUNDS; round += 1) {
  const start = performance.now();
  for (let i = 0; i < REPLIES_PER_ROUND; i += 1) kept += parseItems(reply).length;
  perReplyMicros.push(((performance.now() - start) * 1000) / REPLIES_PER_ROUND);
}
perReplyMicros.sort((a, b) => a - b);
const median = perReplyMicros[Math.floor(ROUNDS / 2)];

console.log(`parseItems: reply of ${reply.length} characters, ${ITEMS} items in a fenced block`);
console.log(`median ${median.toFixed(1)} us per reply (min ${perReplyMicros[0].toFixed(1)}, max ${perReplyMicros[ROUNDS - 1].toFixed(1)}; ${ROUNDS} rounds of ${REPLIES_PER_ROUND})`);
if (kept === 0) process.exitCode = 1;
