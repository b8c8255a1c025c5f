// What the service expects in a translate request and what it answers, kept apart from the server's plumbing.
export const SYSTEM_PROMPT =
  'You are Parlandrix. Detect visible on-screen text that is not already in the target language, translate it, and return strict JSON only. Never include prose or markdown.';

const PROMPT_HEAD = 'Translate all visible non-English text into ';
const PROMPT_TAIL =
  '. Return exactly this JSON shape: ' +
  '{"items":[{"sourceText":"...","translatedText":"...","sourceLanguage":"...","confidence":0.0,"bbox":{"x":0.0,"y":0.0,"width":0.0,"height":0.0}}]}' +
  '. BBox values must be normalized 0..1 relative to the full image. Skip English text, decorative logos, unreadable text, and anything below 0.45 confidence.';

const FRAME_PREFIX = 'tsn://streams/';
const FRAME_SUFFIX = '?frame_index=-1';

export function encodeSegment(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

export function expectedChatBody(model, targetLanguage, streamId) {
  // Keys in ascending order at every level, as the client must write them.
  return JSON.stringify({
    max_tokens: 900,
    messages: [
      { content: SYSTEM_PROMPT, role: 'system' },
      {
        content: [
          { text: PROMPT_HEAD + targetLanguage + PROMPT_TAIL, type: 'text' },
          { image_url: { url: FRAME_PREFIX + encodeSegment(streamId) + FRAME_SUFFIX }, type: 'image_url' },
        ],
        role: 'user',
      },
    ],
    model,
    temperature: 0,
  });
}

function userParts(body) {
  const content = body?.messages?.[1]?.content;
  return Array.isArray(content) ? content : [];
}

export function targetLanguageOf(body) {
  const text = userParts(body).find((p) => p?.type === 'text')?.text;
  if (typeof text !== 'string' || !text.startsWith(PROMPT_HEAD) || !text.endsWith(PROMPT_TAIL)) return null;
  return text.slice(PROMPT_HEAD.length, text.length - PROMPT_TAIL.length);
}

export function frameStreamId(body) {
  const url = userParts(body).find((p) => p?.type === 'image_url')?.image_url?.url;
  if (typeof url !== 'string' || !url.startsWith(FRAME_PREFIX) || !url.endsWith(FRAME_SUFFIX)) return null;
  try {
    return decodeURIComponent(url.slice(FRAME_PREFIX.length, url.length - FRAME_SUFFIX.length));
  } catch {
    return null;
  }
}

// "{n}" in a scripted text becomes the number of the translate request, so each drawn box names its reply.
function materialize(items, n) {
  return JSON.parse(JSON.stringify(items ?? []).replaceAll('{n}', String(n)));
}

function completion(content, n) {
  return {
    id: `chatcmpl-standin-${n}`,
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
  };
}

export function replyFor(step, n) {
  const tag = `r${n}`;
  switch (step.kind) {
    case 'items':
      return { tag, status: 200, body: completion(JSON.stringify({ items: materialize(step.items, n) }), n) };
    case 'fenced': {
      const json = JSON.stringify({ items: materialize(step.items, n) }, null, 2);
      const content = `I found these regions on the screen:\n\n\`\`\`json\n${json}\n\`\`\`\n\nEverything else is already in English.`;
      return { tag, status: 200, body: completion(content, n) };
    }
    case 'error':
      return { tag, status: step.status, body: { detail: step.detail } };
    case 'malformed-content':
      return { tag, status: 200, body: completion('{"items": [{"sourceText": "Hallo", "translatedText": }]}', n) };
    case 'malformed-body':
      return { tag, status: 200, body: '{"choices": [ this is not JSON' };
    default:
      throw new Error(`unknown scripted reply ${step.kind}`);
  }
}
