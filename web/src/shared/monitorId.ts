// How a monitor id of the settings names a monitor. The native half reads the setting by the same rule (its tests and
// these run one table of cases, tests/data/monitor_ids.json), so the capture and the overlay never part ways over it.
import type { Monitor } from '../platform/platform';

/** The primary monitor, or the monitor at an index of the framework's list. */
export type MonitorChoice = 'primary' | number;

const BLANKS = /^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g;

/**
 * null and the text "primary" name the primary monitor; a text of decimal digits (ASCII blanks around it ignored) or a
 * whole number from 0 names the monitor at that index; the empty or blank text names index 0, and so does anything
 * else: a sign, a fraction, an exponent, another base, a word.
 */
export function readMonitorId(value: unknown): MonitorChoice {
  if (value === null || value === undefined || value === 'primary') return 'primary';
  if (typeof value === 'number') return Number.isSafeInteger(value) && value >= 0 ? value : 0;
  if (typeof value !== 'string') return 0;
  const text = value.replace(BLANKS, '');
  return /^[0-9]+$/.test(text) ? Number(text) : 0;
}

/** The id as the Monitor field offers it: "primary" or the index in decimal. */
export function monitorIdText(choice: MonitorChoice): string {
  return String(choice);
}

/** The monitor a choice names among these: the primary (else the first), or the one at the index; none when absent. */
export function monitorOfChoice(choice: MonitorChoice, monitors: readonly Monitor[], primary: Monitor | null): Monitor | null {
  if (choice === 'primary') return (primary && monitors.find((m) => sameMonitor(m, primary))) ?? primary ?? monitors[0] ?? null;
  return monitors[choice] ?? null;
}

/** One monitor in two lists: by its output name, or by its place on the desktop when it has none. */
export function sameMonitor(a: Monitor, b: Monitor): boolean {
  if (a.name || b.name) return a.name === b.name;
  return sameArea(a, b);
}

export function sameArea(a: Monitor, b: Monitor): boolean {
  return (
    a.position.x === b.position.x &&
    a.position.y === b.position.y &&
    a.size.width === b.size.width &&
    a.size.height === b.size.height &&
    a.scaleFactor === b.scaleFactor
  );
}
