// Folded lists of the service panels: a summary, an optional hint, at most a hundred lines and,
// where the panel wants it, the number of lines left out.
import type { ReactNode } from 'react';
import { formatNumber, translate } from '../language';

export const SHOWN_ROWS = 100;

export function FoldedList({
  title,
  hint,
  lines,
  hidden = 0,
  className = '',
}: {
  title: string;
  hint?: ReactNode | ReactNode[];
  lines: ReactNode[];
  // How many further lines exist beyond those given; 0 shows no closing line.
  hidden?: number;
  className?: string;
}) {
  return (
    <details className={`service-list ${className}`.trim()}>
      <summary>{title}</summary>
      {(Array.isArray(hint) ? hint : [hint]).map((text, index) =>
        text ? (
          <p key={index} className="hint">
            {text}
          </p>
        ) : null,
      )}
      <ul>
        {lines.map((line, index) => (
          <li key={index} className="mono">
            {line}
          </li>
        ))}
        {hidden > 0 && <li className="service-more">{translate('i jeszcze {0}', { 0: formatNumber(hidden) })}</li>}
      </ul>
    </details>
  );
}

// "{title} ({count})" with the count through the number format.
export const counted = (title: string, count: number): string => `${title} (${formatNumber(count)})`;
