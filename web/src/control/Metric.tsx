import type { LucideIcon } from 'lucide-react';

export interface MetricProps {
  label: string;
  value: string;
  icon: LucideIcon;
}

export function Metric({ label, value, icon: Icon }: MetricProps) {
  return (
    <div className="metric">
      <Icon size={18} />
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}
