// The monitor a capture shows and its overlay covers: fixed at the start as that monitor (by its output name), so that
// monitors added, removed, moved or a new primary change neither, and told to the native half, which aims the screen
// that the start asks for at the same one.
import { availableMonitors, primaryMonitor, screenCaptureAvailable, type Monitor } from '../platform/platform';
import { setCaptureMonitor } from '../shared/commands';
import { monitorIdText, monitorOfChoice, readMonitorId, sameMonitor } from '../shared/monitorId';
import type { MonitorLabels } from '../shared/monitors';

// Short enough for the status pill, which cuts a longer text; the README says what to do.
export const NEEDS_X11_SESSION = 'Capture needs X11 ("GNOME on Xorg")';

export function monitorNotConnected(label: string): string {
  return `${label} is not connected`;
}

export function monitorDisconnected(label: string): string {
  return `${label} is disconnected`;
}

/** One capture's monitor: found again in any later list by its name, or by its place when it has none. */
export class CaptureMonitor {
  /** Where it was when the overlay was last laid over it. */
  private placed: Monitor | null = null;

  constructor(
    /** The setting's id as the capture read it ("primary" or an index), for the overlay that has no name to go by. */
    readonly monitorId: string,
    private readonly monitor: Monitor,
    readonly label: string,
  ) {}

  get name(): string | null {
    return this.monitor.name || null;
  }

  /** The monitor in this list, as it is now; none when it is not connected. */
  findIn(monitors: readonly Monitor[]): Monitor | null {
    return monitors.find((monitor) => sameMonitor(monitor, this.monitor)) ?? null;
  }

  /** Marks where the overlay was laid; true when that differs from the last time, or it was never laid. */
  placedOn(now: Monitor): boolean {
    const moved = !this.placed || !sameShape(this.placed, now);
    this.placed = now;
    return moved;
  }

  /** Whether the overlay now lies elsewhere than over it, as this list has it. */
  movedIn(now: Monitor): boolean {
    return this.placed !== null && !sameShape(this.placed, now);
  }
}

const sameShape = (a: Monitor, b: Monitor) =>
  a.position.x === b.position.x &&
  a.position.y === b.position.y &&
  a.size.width === b.size.width &&
  a.size.height === b.size.height;

/**
 * The monitor the setting names among the monitors connected now, fixed for the capture and named to the native
 * half. Fails, before anything of the capture exists, with the text the status shows.
 */
export async function captureMonitorAtStart(setting: unknown, labels: MonitorLabels): Promise<CaptureMonitor> {
  if (!screenCaptureAvailable()) throw new Error(NEEDS_X11_SESSION);
  const choice = readMonitorId(setting);
  const monitors = await availableMonitors();
  const primary = choice === 'primary' ? await primaryMonitor() : null;
  const monitor = monitorOfChoice(choice, monitors, primary);
  if (!monitor) throw new Error(monitorNotConnected(labels.labelOf(setting)));
  const index = monitors.indexOf(monitor);
  const label = monitor.name || `Monitor ${(index >= 0 ? index : 0) + 1}`;
  // The overlay goes by the name; the index is for a monitor without one, and keeps "primary" the one of the start.
  const fixed = new CaptureMonitor(index >= 0 ? String(index) : monitorIdText(choice), monitor, label);
  // Without a name the native half goes by the setting, as the page read it just now.
  if (fixed.name) await setCaptureMonitor(fixed.name);
  return fixed;
}
