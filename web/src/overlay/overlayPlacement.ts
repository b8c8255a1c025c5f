// Lays the overlay's own window over one monitor, taskbar included.
import { availableMonitors, currentWindow, primaryMonitor, type Monitor } from '../platform/platform';
import { monitorOfChoice, readMonitorId } from '../shared/monitorId';

/** "primary", or a monitor's index; an index that names no monitor falls back to the first. */
export async function resolveMonitor(monitorId: string): Promise<Monitor | null> {
  const monitors = await availableMonitors();
  const choice = readMonitorId(monitorId);
  const primary = choice === 'primary' ? await primaryMonitor() : null;
  return monitorOfChoice(choice, monitors, primary) ?? monitors[0] ?? null;
}

/** The monitor with that output name now, wherever it is in the list; none when it is not connected. */
export async function monitorNamed(name: string): Promise<Monitor | null> {
  return (await availableMonitors()).find((monitor) => monitor.name === name) ?? null;
}

/** Over the named monitor when a name is given (nothing moves while it is not connected), else by the id. */
export async function placeOverlay(monitorId: string, monitorName?: string | null): Promise<void> {
  const overlay = currentWindow();
  const monitor = monitorName ? await monitorNamed(monitorName) : await resolveMonitor(monitorId);
  if (!monitor) return;
  await overlay.setPosition(monitor.position);
  await overlay.setSize(monitor.size);
  await overlay.setIgnoreCursorEvents(true);
  await overlay.setAlwaysOnTop(true);
}
