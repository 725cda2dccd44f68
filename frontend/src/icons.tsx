// Small line icons drawn inline: the fonts of a stock desktop have no glyphs for most symbols
// (a waste bin, a circled i, a full-width plus…), which would show as empty boxes. They take the
// text colour of their button.
import type { ReactNode } from 'react';

const SHAPES: Record<IconName, ReactNode> = {
  trash: <path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 12.5h9l1-12.5M10 11v5.5M14 11v5.5" />,
  info: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M12 11v6M12 7.5v.5" />
    </>
  ),
  plus: <path d="M12 5v14M5 12h14" />,
  file: <path d="M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6" />,
  upload: <path d="M5 4h14M12 20V8M7 13l5-5 5 5" />,
  globe: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M3 12h18M12 3c-4 4.5-4 13.5 0 18M12 3c4 4.5 4 13.5 0 18" />
    </>
  ),
};

export type IconName = 'trash' | 'info' | 'plus' | 'file' | 'upload' | 'globe';

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  return (
    <svg
      className="icon"
      viewBox="0 0 24 24"
      width={size}
      height={size}
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {SHAPES[name]}
    </svg>
  );
}

// A label whose leading symbol, which a stock font cannot draw, is shown as an icon; the caller
// keeps the whole text as the control's accessible name.
export function IconLabel({ name, text }: { name: IconName; text: string }) {
  return (
    <>
      <Icon name={name} />
      <span aria-hidden="true">{text.replace(/^\S+\s+/, '')}</span>
    </>
  );
}
