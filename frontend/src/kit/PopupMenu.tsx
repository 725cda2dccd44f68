// A button that opens a panel below it; Escape or a press outside closes it.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';

// While `open`, a press outside `root` or Escape closes it through `setOpen` (a state setter,
// so the listeners stay the same while it is open).
export function useDismiss(open: boolean, root: RefObject<HTMLElement | null>, setOpen: (open: boolean) => void) {
  useEffect(() => {
    if (!open) return;
    const press = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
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
  }, [open, root, setOpen]);
}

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
  const [place, setPlace] = useState<CSSProperties>({});
  const anchor = useRef<HTMLSpanElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const leftAligned = panelClass.split(' ').includes('facet-menu');

  // Placed against the window, so that a menu in a table header or a scrolling area is not cut;
  // a menu too near the left edge to open leftwards opens rightwards.
  const toggle = () => {
    const rect = opener.current?.getBoundingClientRect();
    if (!open && rect)
      setPlace(
        leftAligned || rect.right < 300
          ? { position: 'fixed', top: rect.bottom + 6, left: rect.left, right: 'auto' }
          : { position: 'fixed', top: rect.bottom + 6, left: 'auto', right: Math.max(0, window.innerWidth - rect.right) },
      );
    setOpen((o) => !o);
  };

  useDismiss(open, anchor, setOpen);

  const named = button === undefined || tip;
  return (
    <span className="file-menu-anchor" ref={anchor}>
      <button
        ref={opener}
        type="button"
        className={buttonClass}
        aria-expanded={open}
        aria-pressed={pressed}
        aria-label={named ? label : undefined}
        data-tip={tip && !open ? label : undefined}
        // No tooltip while open: it would cover the panel's first entry.
        title={button === undefined || tip || open ? undefined : label}
        disabled={disabled}
        onClick={toggle}
      >
        {button ?? label}
      </button>
      {open && (
        <div className={panelClass} role={role} aria-label={label} style={place}>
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
