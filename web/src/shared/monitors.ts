import { availableMonitors, type Monitor } from '../platform/platform';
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
