import { Radio } from 'lucide-react';

export interface BootScreenProps {
  /** Why the loading failed; without it the window would pulse on for good with no word of why. */
  failure?: string;
}

export function BootScreen({ failure }: BootScreenProps) {
  return (
    <main className="boot">
      <Radio className="boot__icon" />
      {failure ? (
        <p className="boot__failure" role="alert">
          {failure}
        </p>
      ) : null}
    </main>
  );
}
