import { useState } from 'react';
import { translate } from '../language';
import { applyTheme, readTheme, type Theme } from '../kit/theme';

const CHOICES: Array<{ value: Theme; label: string }> = [
  { value: 'system', label: 'Jak w systemie' },
  { value: 'light', label: 'Jasny' },
  { value: 'dark', label: 'Ciemny' },
];

export function ThemeChoice() {
  const [current, setCurrent] = useState<Theme>(readTheme);
  return (
    <div className="stats-segment theme-choice" role="group" aria-label={translate('Motyw')}>
      {CHOICES.map((choice) => (
        <button
          key={choice.value}
          type="button"
          aria-pressed={current === choice.value}
          onClick={() => {
            applyTheme(choice.value);
            setCurrent(choice.value);
          }}
        >
          {translate(choice.label)}
        </button>
      ))}
    </div>
  );
}
