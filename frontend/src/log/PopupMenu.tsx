// A button that opens a panel below it; Escape or a press outside closes it.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export interface PopupMenuProps {
  label: string;
  button?: ReactNode;
  buttonClass?: string;
  pressed?: boolean;
  disabled?: boolean;
  panelClass?: string;
  role?: 'menu' | 'dialog';
  tip?: boolean;
  children: (close: () => void) => ReactNode;
}

export function PopupMenu({
  label,
  button,
  buttonClass,
  pressed,
  disabled = false,
  panelClass = 'file-menu',
  role = 'menu',
  tip = false,
  children,
}: PopupMenuProps) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    const press = (event: PointerEvent) => {
      if (anchor.current && !anchor.current.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('pointerdown', press);
      document.removeEventListener('keydown', key);
    };
  }, [open]);

  const named = button === undefined || tip;
  return (
    <span className="file-menu-anchor" ref={anchor}>
      <button
        type="button"
        className={buttonClass}
        aria-expanded={open}
        aria-pressed={pressed}
        aria-label={named ? label : undefined}
        data-tip={tip && !open ? label : undefined}
        title={button === undefined || tip ? undefined : label}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        {button ?? label}
      </button>
      {open && (
        <div className={panelClass} role={role} aria-label={label}>
          {children(() => setOpen(false))}
        </div>
      )}
    </span>
  );
}

export function IconMenu({
  label,
  icon,
  disabled = false,
  children,
}: {
  label: string;
  icon: ReactNode;
  disabled?: boolean;
  children: (close: () => void) => ReactNode;
}) {
  return (
    <PopupMenu
      label={label}
      buttonClass="icon-action"
      tip
      disabled={disabled}
      button={
        <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
          {icon}
        </svg>
      }
    >
      {(close) => (
        <>
          <p className="eyebrow">{label}</p>
          {children(close)}
        </>
      )}
    </PopupMenu>
  );
}
