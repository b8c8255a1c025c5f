/** The one text that the page shows for any failure. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  // Web view failures such as a refused screen picker are DOMExceptions, error objects by shape.
  if (typeof failure === 'object' && failure !== null && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  try {
    const json = JSON.stringify(failure);
    return json === undefined ? String(failure) : json;
  } catch {
    return String(failure);
  }
}
