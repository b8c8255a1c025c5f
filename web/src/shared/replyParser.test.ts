import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { extractJson, hash36, NO_JSON_OBJECT, normalizeBox, parseItems, trimText } from './replyParser';

const entry = (overrides: Record<string, unknown> = {}) => ({
  sourceText: 'Ausgang',
  translatedText: 'Exit',
  sourceLanguage: 'de',
  confidence: 0.9,
  bbox: { x: 0.1, y: 0.2, width: 0.3, height: 0.05 },
  ...overrides,
});

const reply = (entries: unknown[], key = 'items') => JSON.stringify({ [key]: entries });

describe('JSON object of a reply', () => {
  const object = '{"items": []}';
  it.each([
    ['only the object', object, object],
    ['a block marked json', `Here you go:\n\`\`\`json\n${object}\n\`\`\`\nDone.`, object],
    ['a block marked JSON', `\`\`\`JSON\n${object}\n\`\`\``, object],
    ['an unmarked block', `prose \`\`\`\n  ${object}  \`\`\` more prose`, object],
    ['text around the braces', `Sure! ${object} Hope that helps.`, object],
    ['an unclosed fence, read as plain text', `\`\`\`json\n${object}`, object],
    ['from the first { to the last }', 'a {"x": {"y": 1}} b } c', '{"x": {"y": 1}} b }'],
  ])('is found in %s', (_name, text, expected) => {
    expect(extractJson(text)).toBe(expected);
  });

  it.each([
    ['no brace at all', 'I could not read any text.'],
    ['a } only before the first {', 'a } b { c'],
    ['an object only in the second fenced block', '```\nno object here\n```\n```json\n{"items": []}\n```'],
  ])('is missing in %s', (_name, text) => {
    expect(() => extractJson(text)).toThrow(NO_JSON_OBJECT);
  });
});

describe('JSON object of a reply, found in one pass', () => {
  const formerFence = /```(?:json)?\s*([\s\S]*?)```/i;
  const formerExtract = (reply: string): string => {
    const fenced = formerFence.exec(reply);
    const candidate = fenced ? fenced[1] : reply;
    const start = candidate.indexOf('{');
    const end = candidate.lastIndexOf('}');
    if (start < 0 || end < start) return NO_JSON_OBJECT;
    return candidate.slice(start, end + 1);
  };
  const outcome = (reply: string): string => {
    try {
      return extractJson(reply);
    } catch (failure) {
      return (failure as Error).message;
    }
  };

  it('finds what the fenced-block pattern found, for replies made of fences, marks, blanks and braces', () => {
    const piece = fc.constantFrom('`', '```', 'json', 'JSON', 'Json', 'js', ' ', '\n', '\u00a0', '\u2028', '{', '}', 'x', '{"a":1}');
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 24 }), (pieces) => {
        const reply = pieces.join('');
        expect(outcome(reply)).toBe(formerExtract(reply));
      }),
      { numRuns: 3000, seed: 26 },
    );
  });
});

describe('reply cut off inside its list', () => {
  const twenty = Array.from({ length: 20 }, (_, i) => entry({ sourceText: `Ausgang ${i}`, translatedText: `Exit ${i}` }));
  const whole = JSON.stringify({ items: twenty }, null, 2);
  const entryStart = (n: number) => whole.indexOf(`"sourceText": "Ausgang ${n}"`);
  // Places inside an entry, counted from the start of its "sourceText" key.
  const insideEntry = (n: number, place: string) => {
    const from = entryStart(n);
    const cuts: Record<string, number> = {
      'just after its opening brace': whole.lastIndexOf('{', from) + 1,
      'inside its source text': from + 20,
      'inside its confidence': whole.indexOf('0.9', from) + 2,
      'inside its box': whole.indexOf('"width"', from) + 5,
      'after its box, before its own closing brace': whole.indexOf('}', from) + 1,
    };
    return whole.slice(0, cuts[place]);
  };
  const places = [
    'just after its opening brace',
    'inside its source text',
    'inside its confidence',
    'inside its box',
    'after its box, before its own closing brace',
  ];
  const shapes: [string, (json: string) => string][] = [
    ['bare', (json) => json],
    ['in an unclosed fenced block', (json) => `Here are the regions:\n\`\`\`json\n${json}`],
  ];

  it.each(shapes.flatMap(([shape, wrap]) => places.map((place) => [shape, place, wrap] as const)))(
    '%s, cut inside entry 13 of 20 %s, keeps the 12 complete entries',
    (_shape, place, wrap) => {
      const items = parseItems(wrap(insideEntry(12, place)));
      expect(items.map((item) => item.translatedText)).toEqual(twenty.slice(0, 12).map((e) => e.translatedText));
      expect(items[11].id).toBe(`11-${hash36('Ausgang 11:Exit 11')}`);
    },
  );

  it.each(shapes.flatMap(([shape, wrap]) => places.map((place) => [shape, place, wrap] as const)))(
    '%s, cut inside entry 1 %s, fails as a reply without a complete entry always did',
    (_shape, place, wrap) => {
      const reply = wrap(insideEntry(0, place));
      let former: unknown;
      try {
        JSON.parse(extractJson(reply));
      } catch (failure) {
        former = failure;
      }
      expect(former).toBeInstanceOf(Error);
      expect(() => parseItems(reply)).toThrow((former as Error).message);
    },
  );

  it('reads the cut entries by the rules of any entry: dropped ones keep their indexes', () => {
    const entries = [entry(), entry({ confidence: 0.2 }), null, entry({ translatedText: 'Push' }), entry()];
    const cut = JSON.stringify({ items: entries }).slice(0, -8);
    expect(parseItems(cut).map((item) => item.id)).toEqual([`0-${hash36('Ausgang:Exit')}`, `3-${hash36('Ausgang:Push')}`]);
  });

  it('keeps the entries of a cut "translations" list beside an "items" that is no list', () => {
    const cut = JSON.stringify({ items: 'none', translations: [entry(), entry()] }).slice(0, -30);
    expect(parseItems(cut)).toHaveLength(1);
  });

  it.each([
    ['a fault before the cut', `{"items": [${JSON.stringify(entry())}, {"sourceText" "x"}, ${JSON.stringify(entry())}, {"sou`],
    ['a raw line break in a text before the cut', `{"items": [${JSON.stringify(entry())}, {"sourceText": "a\nb"}, {"sou`],
    ['a cut outside the list', `{"items": [${JSON.stringify(entry())}], "note": "the list is do`],
    ['a cut inside another list', `{"regions": [${JSON.stringify(entry())}, ${JSON.stringify(entry())}, {"sou`],
    ['an object that closed before the text goes on', `{"items": [${JSON.stringify(entry())}]} and {"items": [${JSON.stringify(entry())}, {`],
    ['an entry in a list of a nested object', `{"result": {"items": [${JSON.stringify(entry())}, {"sou`],
  ])('still fails with %s', (_name, reply) => {
    expect(() => parseItems(reply)).toThrow();
  });
});

describe('translation items of a reply', () => {
  it('reads the items in order, with every field trimmed and its id from index and texts', () => {
    const items = parseItems(
      `\`\`\`json\n${reply([entry({ sourceText: '  Ausgang\n', translatedText: '\u00a0Exit\u2028', sourceLanguage: '  ' })])}\n\`\`\``,
    );
    expect(items).toEqual([
      {
        id: `0-${hash36('Ausgang:Exit')}`,
        sourceText: 'Ausgang',
        translatedText: 'Exit',
        sourceLanguage: 'unknown',
        confidence: 0.9,
        bbox: { x: 0.1, y: 0.2, width: 0.3, height: 0.05 },
      },
    ]);
  });

  it('fails with the JSON reader\'s message for invalid JSON between the braces', () => {
    expect(() => parseItems('{"items": [}')).toThrow(SyntaxError);
  });

  it.each([
    ['neither list', JSON.stringify({ regions: [entry()] }), 0],
    ['"items" that is no list beside a "translations" list', JSON.stringify({ items: 'none', translations: [entry(), entry()] }), 2],
    ['"items" before "translations"', JSON.stringify({ items: [entry()], translations: [entry(), entry()] }), 1],
  ])('with %s yields %s items', (_name, text, count) => {
    expect(parseItems(text)).toHaveLength(count);
  });

  it('keeps the reply\'s indexes in the ids when an entry is dropped, and tells equal texts apart', () => {
    const ids = parseItems(reply([entry(), null, entry()])).map((item) => item.id);
    expect(ids).toEqual([`0-${hash36('Ausgang:Exit')}`, `2-${hash36('Ausgang:Exit')}`]);
  });

  it.each<[string, Record<string, unknown>, boolean]>([
    ['no bbox', { bbox: undefined }, false],
    ['a bbox that is a list', { bbox: [0.1, 0.1, 0.5, 0.5] }, false],
    ['bbox values given as texts', { bbox: { x: '0.1', y: '0.1', width: '0.5', height: '0.5' } }, false],
    ['confidence exactly 0.45', { confidence: 0.45 }, true],
    ['confidence 0.4499', { confidence: 0.4499 }, false],
    ['a translation of spaces only', { translatedText: '   ' }, false],
    ['a source text that is no text', { sourceText: 42 }, false],
    ['a width of 0.0020004, rounding to 0.002', { bbox: { x: 0, y: 0, width: 0.0020004, height: 0.1 } }, false],
    ['a width of 0.0020006, rounding to 0.002001', { bbox: { x: 0, y: 0, width: 0.0020006, height: 0.1 } }, true],
    ['an x of 1.2, leaving no width', { bbox: { x: 1.2, y: 0, width: 0.2, height: 0.1 } }, false],
  ])('with %s keeps the entry: %s', (_name, overrides, kept) => {
    expect(parseItems(reply([entry(overrides)]))).toHaveLength(kept ? 1 : 0);
  });

  it.each<[string, unknown, number]>([
    ['absent', undefined, 1],
    ['a text', '0.1', 1],
    ['3, unclamped', 3, 3],
  ])('reads a confidence that is %s as %s', (_name, confidence, expected) => {
    expect(parseItems(reply([entry({ confidence })]))[0].confidence).toBe(expected);
  });

  it('gives each lone surrogate of an entry\'s texts as U+FFFD and leaves a surrogate pair as it is', () => {
    const text = 'Stop \\ud83d\\ude00 \\ud83d end \\ude00';
    const [item] = parseItems(`{"items": [{"sourceText": "${text}", "translatedText": "${text}", "sourceLanguage": "\\udbff", "bbox": {"x": 0, "y": 0, "width": 0.5, "height": 0.5}}]}`);
    expect(item.sourceText).toBe('Stop \u{1F600} \uFFFD end \uFFFD');
    expect(item.translatedText).toBe(item.sourceText);
    expect(item.sourceLanguage).toBe('\uFFFD');
    expect(item.id).toBe(`0-${hash36(`${item.sourceText}:${item.translatedText}`)}`);
  });

  it('drops entries that are no records', () => {
    expect(parseItems(reply(['text', 5, true, [entry()], null]))).toEqual([]);
  });
});

describe('box in the frame', () => {
  it.each([
    ['cut at the right edge', { x: 0.9, y: 0.1, width: 0.5, height: 0.2 }, { x: 0.9, y: 0.1, width: 0.1, height: 0.2 }],
    ['cut at the bottom edge', { x: 0, y: 0.75, width: 0.2, height: 0.5 }, { x: 0, y: 0.75, width: 0.2, height: 0.25 }],
    ['a negative x moved to 0', { x: -0.3, y: 0, width: 0.2, height: 0.2 }, { x: 0, y: 0, width: 0.2, height: 0.2 }],
    ['an x of 1.2 moved to 1 with no width', { x: 1.2, y: 0, width: 0.2, height: 0.2 }, { x: 1, y: 0, width: 0, height: 0.2 }],
    ['rounded to six decimals', { x: 0.1234564, y: 0.1234565, width: 0.3, height: 0.3 }, { x: 0.123456, y: 0.123457, width: 0.3, height: 0.3 }],
    ['without float noise at the edge', { x: 0.7, y: 0.9, width: 0.3, height: 0.1 }, { x: 0.7, y: 0.9, width: 0.3, height: 0.1 }],
  ])('%s', (_name, raw, expected) => {
    expect(normalizeBox(raw)).toEqual(expected);
  });
});

describe('text helpers', () => {
  it('hashes "abc" to "22ci", the empty text to "0", and wraps at 2^32', () => {
    expect(hash36('abc')).toBe('22ci');
    expect(hash36('')).toBe('0');
    expect(hash36('x'.repeat(200))).toMatch(/^[0-9a-z]{1,7}$/);
    expect(Number.parseInt(hash36('\u{1F600}'), 36)).toBe((0xd83d * 31 + 0xde00) >>> 0);
  });

  it('trims every Unicode space and line terminator, and makes "" of anything that is no text', () => {
    expect(trimText('\t\v\f \u00a0\ufeff\u2003\n\r\u2028\u2029Hallo\u3000')).toBe('Hallo');
    expect(trimText(null)).toBe('');
    expect(trimText(7)).toBe('');
  });
});
