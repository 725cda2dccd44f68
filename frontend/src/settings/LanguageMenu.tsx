import { useRef, useState } from 'react';
import { chooseLanguage, currentLanguage, translate, type LanguageCode } from '../language';
import { useDismiss } from '../kit/PopupMenu';

export interface LanguageMenuProps {
  // Changes the language: the frame's, which also tells the backend and says it is busy meanwhile.
  onChoose?: (code: LanguageCode) => void;
}

// Names in their own language: they are not translated.
const LANGUAGES: Array<{ code: LanguageCode; name: string }> = [
  { code: 'pl', name: 'Polski' },
  { code: 'en', name: 'English' },
];

export function LanguageFlag({ lang }: { lang: LanguageCode }) {
  if (lang === 'pl')
    return (
      <svg className="flag" width="16" height="12" viewBox="0 0 16 12" aria-hidden="true">
        <rect width="16" height="6" fill="#fff" />
        <rect y="6" width="16" height="6" fill="#dc143c" />
      </svg>
    );
  return (
    <svg className="flag" width="16" height="12" viewBox="0 0 16 12" aria-hidden="true">
      <rect width="16" height="12" fill="#012169" />
      <path d="M0 0L16 12M16 0L0 12" stroke="#fff" strokeWidth="2.4" />
      <path d="M0 0L16 12M16 0L0 12" stroke="#c8102e" strokeWidth="0.9" />
      <path d="M8 0V12M0 6H16" stroke="#fff" strokeWidth="4" />
      <path d="M8 0V12M0 6H16" stroke="#c8102e" strokeWidth="2.2" />
    </svg>
  );
}

export function LanguageMenu({ onChoose = chooseLanguage }: LanguageMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  // Where the operator was before the pointer came to the button: a language chosen, the keys go
  // on into that field, not into the menu item that is gone.
  const returnTo = useRef<HTMLElement | null>(null);
  const noteWhereFocusWas = () => {
    const at = document.activeElement;
    returnTo.current = at instanceof HTMLElement && at !== document.body && !root.current?.contains(at) ? at : null;
  };
  const giveFocusBack = () => {
    const back = returnTo.current?.isConnected && !returnTo.current.matches(':disabled') ? returnTo.current : null;
    returnTo.current = null;
    (back ?? root.current?.querySelector<HTMLElement>('.language-button'))?.focus({ preventScroll: true });
  };
  const current = currentLanguage();
  const label = translate('Język interfejsu');

  useDismiss(open, root, setOpen);

  return (
    <div className="language-menu" ref={root}>
      <button
        type="button"
        className="language-button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onPointerDown={noteWhereFocusWas}
        onClick={() => setOpen((was) => !was)}
      >
        <LanguageFlag lang={current} /> {current.toUpperCase()} <span aria-hidden="true">⌄</span>
      </button>
      {open && (
        <div className="language-options" role="menu" aria-label={label}>
          {LANGUAGES.map(({ code, name }) => (
            <button
              key={code}
              type="button"
              role="menuitemradio"
              aria-checked={code === current}
              lang={code}
              onClick={() => {
                giveFocusBack();
                setOpen(false);
                if (code !== current) onChoose(code);
              }}
            >
              <LanguageFlag lang={code} /> {name} <span className="language-code">{code.toUpperCase()}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
