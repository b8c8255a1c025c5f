// Waiting for a condition with a deadline, the one way the tests let time pass before they look.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, probe, { timeoutMs = 20000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = `error: ${e?.message ?? e}`;
    }
    if (Date.now() >= deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${describe(last)})`);
    await sleep(intervalMs);
  }
}

function describe(value) {
  if (value === undefined || value === false || value === null) return String(value);
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > 600 ? `${text.slice(0, 600)}...` : text;
}

// For what must NOT happen: `probe` stays true for `ms`. Callers first wait for a positive marker that
// proves the thing had its chance, so `ms` only covers the gap between events already under way.
export async function holdsFor(what, probe, ms) {
  const deadline = Date.now() + ms;
  do {
    const value = await probe();
    if (!value) throw new Error(`${what} stopped holding`);
    await sleep(50);
  } while (Date.now() < deadline);
}
