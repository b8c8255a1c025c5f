import { availableMonitors, type Monitor } from '../platform/platform';
import { monitorIdText, readMonitorId } from './monitorId';
import type { MonitorOption } from './records';

export const PRIMARY_MONITOR_OPTION: MonitorOption = { id: 'primary', label: 'Primary monitor' };

export function monitorOptions(monitors: readonly Pick<Monitor, 'name'>[]): MonitorOption[] {
  return [
    PRIMARY_MONITOR_OPTION,
    ...monitors.map((monitor, index) => ({
      id: String(index),
      label: typeof monitor.name === 'string' && monitor.name !== '' ? monitor.name : `Monitor ${index + 1}`,
    })),
  ];
}

/** Asks for the monitors and hands their options to `keep`. */
export async function loadMonitors(keep: (options: MonitorOption[]) => void): Promise<MonitorOption[]> {
  const options = monitorOptions(await availableMonitors());
  keep(options);
  return options;
}

/**
 * What each monitor id was last called while it was connected, so that a monitor that went away is still named as
 * the user knew it; one never seen is "Monitor " and its number.
 */
export class MonitorLabels {
  private readonly seen = new Map<string, string>();

  remember(options: readonly MonitorOption[]): void {
    for (const option of options) this.seen.set(option.id, option.label);
  }

  labelOf(monitorId: unknown): string {
    const id = monitorIdText(readMonitorId(monitorId));
    return this.seen.get(id) ?? (id === 'primary' ? PRIMARY_MONITOR_OPTION.label : `Monitor ${Number(id) + 1}`);
  }
}

export const NOT_CONNECTED_SUFFIX = ' (not connected)';

/**
 * The Monitor field's options: the monitors connected now, and, when the setting names none of them, that one too,
 * marked as not connected, so that the field never shows another monitor than the one a start would look for.
 */
export function monitorFieldOptions(
  connected: readonly MonitorOption[],
  monitorId: unknown,
  labels: MonitorLabels,
): MonitorOption[] {
  const id = monitorIdText(readMonitorId(monitorId));
  if (connected.length === 0 || connected.some((option) => option.id === id)) return [...connected];
  return [...connected, { id, label: labels.labelOf(id) + NOT_CONNECTED_SUFFIX }];
}
