// Lays the overlay's own window over one monitor, taskbar included.
import { availableMonitors, currentWindow, primaryMonitor, type Monitor } from '../platform/platform';

/** "primary", or a monitor's index; anything that names no monitor falls back to the first. */
export async function resolveMonitor(monitorId: string): Promise<Monitor | null> {
  const monitors = await availableMonitors();
  if (monitorId === 'primary') {
    return (await primaryMonitor()) ?? monitors[0] ?? null;
  }
  const index = Number(monitorId);
  if (Number.isInteger(index) && index >= 0 && index < monitors.length) return monitors[index];
  return monitors[0] ?? null;
}

export async function placeOverlay(monitorId: string): Promise<void> {
  const overlay = currentWindow();
  const monitor = await resolveMonitor(monitorId);
  if (!monitor) return;
  await overlay.setPosition(monitor.position);
  await overlay.setSize(monitor.size);
  await overlay.setIgnoreCursorEvents(true);
  await overlay.setAlwaysOnTop(true);
}
