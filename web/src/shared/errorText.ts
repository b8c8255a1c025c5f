/** The one text that the page shows for any failure. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  try {
    const json = JSON.stringify(failure);
    return json === undefined ? String(failure) : json;
  } catch {
    return String(failure);
  }
}
