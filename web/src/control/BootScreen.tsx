import { Radio } from 'lucide-react';

export function BootScreen() {
  return (
    <main className="boot">
      <Radio className="boot__icon" />
    </main>
  );
}
