// Stand-ins for the shared model order and refresh clamp until web/src/shared lands; then this file goes.
export const BUILT_IN_MODEL_ORDER = [
  'Qwen/Qwen3.6-27B-FP8',
  'Hcompany/Holo3-35B-A3B',
  'Qwen/Qwen3.6-35B-A3B-FP8',
  'google/gemma-4-26B-A4B-it',
  'google/gemma-4-31B-it',
] as const;

export function clampRefreshMs(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return 1000;
  return Math.min(5000, Math.max(600, Math.floor(value + 0.5)));
}
