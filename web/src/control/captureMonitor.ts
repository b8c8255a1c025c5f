// Before a capture starts: whether this desktop can be captured at all, and the monitor that the capture shows and the
// overlay covers until the capture ends (the native half aims the capture at the same one).
import { availableMonitors, primaryMonitor, screenCaptureAvailable, type Monitor } from '../platform/platform';
import type { MonitorOption } from '../shared/records';

// Short enough for the status pill, which cuts a longer text; the README says what to do.
export const NEEDS_X11_SESSION = 'Capture needs X11 ("GNOME on Xorg")';

/** Named as the Monitor field offered it when the window loaded. */
export function monitorNotConnected(monitorId: string, options: readonly MonitorOption[]): string {
  const label = options.find((option) => option.id === monitorId)?.label ?? `Monitor ${Number(monitorId) + 1}`;
  return `${label} is not connected`;
}

const samePlace = (a: Monitor, b: Monitor) =>
  a.position.x === b.position.x && a.position.y === b.position.y && a.size.width === b.size.width && a.size.height === b.size.height;

/**
 * The monitor id the capture keeps: "primary" becomes the primary monitor's index, so that a primary moved during the
 * capture moves neither. Fails, before anything of the capture exists, with the text the status shows.
 */
export async function captureMonitorAtStart(monitorId: string, options: readonly MonitorOption[]): Promise<string> {
  if (!screenCaptureAvailable()) throw new Error(NEEDS_X11_SESSION);
  const monitors = await availableMonitors();
  if (monitorId === 'primary') {
    const primary = await primaryMonitor();
    const index = primary ? monitors.findIndex((monitor) => samePlace(monitor, primary)) : -1;
    return index >= 0 ? String(index) : monitorId;
  }
  // Read as the overlay reads it: a whole number names a monitor, anything else falls back to the first.
  const index = Number(monitorId);
  if (Number.isInteger(index) && index >= monitors.length) throw new Error(monitorNotConnected(monitorId, options));
  return monitorId;
}
