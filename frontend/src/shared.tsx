import { Component, useEffect, useId, useLayoutEffect, useRef, type ErrorInfo, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { translate } from './language';

// A request refused because another one still holds the screen: nothing was sent, and the same
// request may simply be sent again once that one ends.
export class BusyError extends Error {}

export interface WorkspaceModalProps {
  title: string;
  // Shown in place of the title text when the heading needs more than text.
  heading?: ReactNode;
  children?: ReactNode;
  onClose: () => void;
  className?: string;
  bare?: boolean;
}

// Every dialog of the workspace. Escape asks the owner to close (the owner may refuse while it
// is busy); a press outside does nothing; the focus goes back where it was.
export function WorkspaceModal({ title, heading, children, onClose, className = '', bare = false }: WorkspaceModalProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  const headingId = `modal-${useId().replace(/:/g, '')}`;

  useLayoutEffect(() => {
    const element = dialog.current;
    if (!element) return;
    // A tooltip of the page would stay drawn over the dialog, above everything it shows.
    closeTooltips();
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (typeof element.showModal === 'function') {
      try {
        element.showModal();
      } catch {
        element.setAttribute('open', '');
      }
    } else {
      element.setAttribute('open', '');
    }
    return () => {
      if (typeof element.close === 'function' && element.open) element.close();
      else element.removeAttribute('open');
      if (before && before.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const cancel = (event: Event) => {
      event.preventDefault();
      latestClose.current();
    };
    element.addEventListener('cancel', cancel);
    return () => element.removeEventListener('cancel', cancel);
  }, []);

  const classes = ['workspace-modal', bare ? 'bare' : '', className].filter(Boolean).join(' ');
  return createPortal(
    <dialog ref={dialog} className={classes} aria-labelledby={headingId}>
      <header className="modal-heading">
        <h2 id={headingId} aria-label={heading ? title : undefined}>
          {heading ?? title}
        </h2>
        <button type="button" className="quiet" aria-label={translate('Zamknij okno')} onClick={() => latestClose.current()}>
          ×
        </button>
      </header>
      <div className="modal-content">{children}</div>
    </dialog>,
    document.body,
  );
}

interface BoundaryProps {
  reset: unknown;
  children?: ReactNode;
}
interface BoundaryState {
  failure: Error | null;
  reset: unknown;
}

// Keeps a rendering failure inside the workspace; the top bar stays usable.
export class ScreenErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failure: null, reset: this.props.reset };

  static getDerivedStateFromError(failure: unknown): Partial<BoundaryState> {
    return { failure: failure instanceof Error ? failure : new Error(String(failure)) };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    if (!Object.is(props.reset, state.reset)) return { reset: props.reset, failure: null };
    return null;
  }

  componentDidCatch(failure: Error, info: ErrorInfo) {
    console.error(failure, info.componentStack);
  }

  private restoreTable = () => {
    try {
      const doomed: string[] = [];
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (key?.startsWith('vantrel.table')) doomed.push(key);
      }
      doomed.forEach((key) => localStorage.removeItem(key));
    } catch {
      // Storage that cannot be used keeps nothing to remove.
    }
    this.setState({ failure: null });
  };

  render() {
    const { failure } = this.state;
    if (!failure) return this.props.children;
    return (
      <section className="panel screen-error" role="alert">
        <h2>{translate('Tego ekranu nie udało się wyświetlić')}</h2>
        <p>
          {translate(
            'Dziennik i łączności są bezpieczne — to błąd wyświetlania. Jeśli pojawił się po zmianie widoku tabeli, przywróć widok domyślny.',
          )}
        </p>
        <code>{failure.message}</code>
        <div className="route-actions">
          <button type="button" onClick={() => this.setState({ failure: null })}>
            {translate('Spróbuj ponownie')}
          </button>
          <button type="button" className="primary" onClick={this.restoreTable}>
            {translate('Przywróć domyślny widok tabeli')}
          </button>
        </div>
      </section>
    );
  }
}

// The product mark. Every instance has its own gradient id, so marks never share one.
export function BrandMark({ className, size = 32 }: { className?: string; size?: number }) {
  const gradient = `vantrel-mark-${useId().replace(/:/g, '')}`;
  return (
    <svg className={className} viewBox="-104 -104 208 208" width={size} height={size} aria-hidden="true">
      <defs>
        <linearGradient id={gradient} gradientUnits="userSpaceOnUse" x1="60" y1="-100" x2="30" y2="102">
          <stop offset="0" stopColor="#b4e6d4" />
          <stop offset="0.55" stopColor="#79c9b9" />
          <stop offset="1" stopColor="#4ea796" />
        </linearGradient>
      </defs>
      <g fill={`url(#${gradient})`}>
        <path d="M -96 -78 L -58 -78 L 0 52 L 58 -78 L 96 -78 L 18 96 L -18 96 Z" />
        <path d="M -34 -78 L -6 -78 L 0 -64 L 6 -78 L 34 -78 L 0 -2 Z" />
        <circle cx="0" cy="-94" r="9" />
      </g>
    </svg>
  );
}

// The text of a field after `shape` (upper-casing, the locator's letter case, dropping what a
// field does not take), written back with the caret where it was: otherwise the field jumps the
// caret to its end, and a letter typed mid-text next lands there. The caret keeps its place
// among the shaped characters before it, so a dropped character moves it back by one.
export function shapeTyped(input: HTMLInputElement, shape: (text: string) => string): string {
  const typed = input.value;
  const text = shape(typed);
  if (text !== typed) {
    const { selectionStart, selectionEnd, selectionDirection } = input;
    input.value = text;
    if (selectionStart !== null && selectionEnd !== null) {
      const at = (end: number) => Math.min(text.length, end >= typed.length ? text.length : shape(typed.slice(0, end)).length);
      input.setSelectionRange(at(selectionStart), at(selectionEnd), selectionDirection ?? undefined);
    }
  }
  return text;
}

export const upperTyped = (input: HTMLInputElement) => shapeTyped(input, (text) => text.toUpperCase());

// The page's tooltips. The browser's own tooltip of a `title` is a window of the system that
// the page cannot close: it stayed drawn over a dialog opened under the pointer, and over the
// confirmation that replaced the button it belonged to. So the page draws its tooltips itself,
// one at a time: while one shows, its element's title is held aside (the browser then has none
// to show) and given back as soon as the pointer leaves, presses or the element goes away.
// Opening a dialog closes it, and an element behind an open dialog shows none.
const TIP_DELAY_MS = 500;
const TIP_GAP = 8;

interface Held {
  element: HTMLElement;
  title: string;
  labelled: boolean;
}

interface Tip {
  anchor: HTMLElement;
  text: string;
  // The anchor's title and those of the elements around it, which the browser would show next.
  held: Held[];
  timer: number;
  watch: number;
  box: HTMLElement | null;
}

let tip: Tip | null = null;

// The dialog on top: the last opened of the modal ones (every open one where the engine knows
// no `:modal`; the frame opens its dialogs as modal).
function topDialog(): HTMLDialogElement | null {
  const open = Array.from(document.querySelectorAll<HTMLDialogElement>('dialog[open]'));
  try {
    return open.filter((d) => d.matches(':modal')).pop() ?? null;
  } catch {
    return open.pop() ?? null;
  }
}

export function closeTooltips() {
  const shown = tip;
  if (!shown) return;
  tip = null;
  window.clearTimeout(shown.timer);
  window.clearInterval(shown.watch);
  shown.box?.remove();
  for (const { element, title, labelled } of shown.held) {
    // A title the screen set meanwhile is the newer one.
    if (!element.hasAttribute('title')) element.setAttribute('title', title);
    if (labelled) element.removeAttribute('aria-label');
  }
}

function place(box: HTMLElement, anchor: HTMLElement) {
  const around = anchor.getBoundingClientRect();
  const width = box.offsetWidth;
  const height = box.offsetHeight;
  const left = Math.max(4, Math.min(around.left + around.width / 2 - width / 2, window.innerWidth - width - 4));
  const below = around.bottom + TIP_GAP;
  const top = below + height <= window.innerHeight - 4 ? below : Math.max(4, around.top - TIP_GAP - height);
  box.style.left = `${Math.round(left)}px`;
  box.style.top = `${Math.round(top)}px`;
}

function show(shown: Tip) {
  const dialog = topDialog();
  if (dialog && !dialog.contains(shown.anchor)) return closeTooltips();
  const box = document.createElement('div');
  box.className = 'page-tooltip';
  // For the eye only: assistive technology reads the element's own name.
  box.setAttribute('aria-hidden', 'true');
  box.textContent = shown.text;
  // Inside the dialog, so that it is drawn in the dialog's layer, above the dialog.
  (dialog ?? document.body).appendChild(box);
  place(box, shown.anchor);
  shown.box = box;
  // An element taken away, hidden or put behind a dialog takes its tooltip with it.
  const anchor = shown.anchor;
  shown.watch = window.setInterval(() => {
    const over = topDialog();
    if (!anchor.isConnected || !anchor.getClientRects().length || (over && !over.contains(anchor))) closeTooltips();
  }, 100);
}

// A title, or a `data-tip` (a tooltip with no browser tooltip behind it); the map's controls
// draw their own.
const TIPPED = '[title], [data-tip]:not(.map-controls [data-tip])';

function titled(target: EventTarget | null): HTMLElement | null {
  const element = target instanceof Element ? target.closest(TIPPED) : null;
  return element instanceof HTMLElement ? element : null;
}

function hold(anchor: HTMLElement) {
  if (tip?.anchor === anchor) return;
  closeTooltips();
  const held: Held[] = [];
  const text = anchor.getAttribute('title') ?? anchor.dataset.tip ?? '';
  for (let element: HTMLElement | null = anchor; element; element = element.parentElement?.closest<HTMLElement>('[title]') ?? null) {
    if (!element.hasAttribute('title')) continue;
    const title = element.getAttribute('title') ?? '';
    element.removeAttribute('title');
    // An element named only by its title keeps its name while the title is held aside.
    const labelled = !element.hasAttribute('aria-label') && !element.hasAttribute('aria-labelledby') && !element.textContent?.trim();
    if (labelled) element.setAttribute('aria-label', title);
    held.push({ element, title, labelled });
  }
  const shown: Tip = { anchor, text, held, box: null, timer: 0, watch: 0 };
  tip = shown;
  if (!text.trim()) return;
  shown.timer = window.setTimeout(() => tip === shown && show(shown), TIP_DELAY_MS);
}

// Keys, the wheel and scrolling take the tooltip off the screen; the title stays held aside
// until the pointer leaves, so that the browser does not show its own in its place.
function hideTooltip() {
  if (!tip) return;
  window.clearTimeout(tip.timer);
  window.clearInterval(tip.watch);
  tip.box?.remove();
  tip.box = null;
}

function installTooltips() {
  document.addEventListener('pointerover', (event) => {
    if (event.pointerType === 'touch') return;
    const anchor = titled(event.target);
    if (anchor) hold(anchor);
    else if (tip && !(event.target instanceof Node && tip.anchor.contains(event.target))) closeTooltips();
  });
  document.addEventListener('pointerout', (event) => {
    if (!tip) return;
    const to = event.relatedTarget;
    if (!(to instanceof Node) || !tip.anchor.contains(to)) closeTooltips();
  });
  document.addEventListener('pointerdown', closeTooltips, true);
  for (const name of ['keydown', 'wheel', 'scroll'] as const) document.addEventListener(name, hideTooltip, true);
  window.addEventListener('blur', closeTooltips);
}

// Not under the unit tests' simulated document, whose tests read titles as the screens set them.
if (typeof document !== 'undefined' && typeof navigator !== 'undefined' && !/jsdom/i.test(navigator.userAgent)) installTooltips();
