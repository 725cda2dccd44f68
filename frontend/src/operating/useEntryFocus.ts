// Where the keyboard goes on the operating screen: a focus asked for while its field is off,
// a control lost under the operator, and a list chosen with the pointer that hands it back.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  type ChangeEvent,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
  type RefObject,
} from 'react';

type TextField = HTMLInputElement | HTMLTextAreaElement;
const TEXT_INPUTS = new Set(['text', 'search', 'tel', 'url', 'email', 'password']);
const isTextField = (element: Element | null): element is TextField =>
  element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && TEXT_INPUTS.has(element.type));

export function useEntryFocus({
  formRef,
  screenRef,
  callRef,
}: {
  formRef: RefObject<HTMLFormElement | null>;
  screenRef: RefObject<HTMLElement | null>;
  callRef: RefObject<HTMLInputElement | null>;
}) {
  // The entry field that last held the focus, by its place among the form's fields: the form
  // is drawn anew each time the screen is shown.
  const lastField = useRef(-1);
  const entryFields = () => Array.from(formRef.current?.querySelectorAll<HTMLElement>('input, textarea') ?? []);

  // A field asked to take the focus while it is off (the form is off while another request runs
  // or the bar lacks band or mode) takes it once it is on again, unless the operator has gone on
  // meanwhile to type elsewhere or to a control outside the screen (a menu opened while the
  // program was still loading): a late focus never pulls the keyboard out of another field, nor
  // shuts a menu under the pointer.
  const wantFocus = useRef<{ target: () => HTMLElement | null; from: Element | null } | null>(null);
  const takeFocus = useCallback(() => {
    const wanted = wantFocus.current;
    const target = wanted?.target() ?? null;
    if (target?.matches(':disabled')) return;
    wantFocus.current = null;
    if (!wanted || !target) return;
    const at = document.activeElement;
    if (at && at !== target && at.matches('input, select, textarea') && !formRef.current?.contains(at)) return;
    if (at && at !== wanted.from && at !== document.body && !screenRef.current?.contains(at)) return;
    target.focus();
  }, [formRef, screenRef]);
  const focusLater = useCallback(
    (target: () => HTMLElement | null, from: Element | null = document.activeElement) => {
      wantFocus.current = { target, from };
      requestAnimationFrame(takeFocus);
    },
    [takeFocus],
  );
  // At once where the field is on already (keys typed in the next frame go into it), else once
  // it is on.
  const focusCall = useCallback(
    (from: Element | null = document.activeElement) => {
      wantFocus.current = { target: () => callRef.current, from };
      takeFocus();
      requestAnimationFrame(takeFocus);
    },
    [takeFocus, callRef],
  );

  // The control of the screen that holds the focus. A render that takes it away (a list drawn
  // anew without it) or switches it off would leave the focus on the page, and the next keys
  // with it: the focus goes back to it once it is on again, or else to the entry field typed in
  // last. A focus the screen asked for itself comes first.
  const holder = useRef<HTMLElement | null>(null);
  const regain = (lost: HTMLElement) => {
    if (!wantFocus.current) focusLater(() => (lost.isConnected ? lost : (entryFields()[lastField.current] ?? callRef.current)));
  };
  const onPage = () => !document.activeElement || document.activeElement === document.body;

  // A band, mode or piece of equipment chosen with the pointer hands the keyboard back to the
  // entry field typed in last: the list would keep it, and the next call typed would pick modes
  // letter by letter and Tab on into the power. A list worked with keys keeps the focus for the
  // keys still coming.
  // Where the platform gives the list the focus back after its window closes, or never tells
  // the page it has the keyboard again, the list may still hold it when the operator types on:
  // the first letter or digit that reaches the list then goes to the entry field instead (a key
  // whose focus moves while it is pressed is typed where the focus went).
  const pointedList = useRef<Element | null>(null);
  const handBack = useRef(false);
  const pickedList = useRef<HTMLSelectElement | null>(null);
  const onBarPointer = (event: PointerEvent) => {
    pointedList.current = (event.target as Element).closest('select');
  };
  const onBarKey = (event: KeyboardEvent) => {
    pointedList.current = null;
    const picked = pickedList.current;
    pickedList.current = null;
    if (!picked || event.target !== picked || document.activeElement !== picked) return;
    if (event.key.length !== 1 || event.ctrlKey || event.altKey || event.metaKey) return;
    const target = entryFields()[lastField.current] ?? callRef.current;
    if (target && !target.matches(':disabled')) target.focus();
  };
  const onBarBlur = (event: FocusEvent) => {
    if (event.target === pickedList.current) pickedList.current = null;
  };
  const onBarChange = (event: ChangeEvent) => {
    handBack.current = event.target === pointedList.current;
    pointedList.current = null;
  };
  useLayoutEffect(() => {
    if (!handBack.current) return;
    handBack.current = false;
    const at = document.activeElement;
    if (!(at instanceof HTMLSelectElement) || !screenRef.current?.contains(at)) return;
    const target = entryFields()[lastField.current] ?? callRef.current;
    if (!target || target.matches(':disabled')) return;
    pickedList.current = at;
    const move = () => {
      if (document.activeElement === at) target.focus();
    };
    // Where the list opened a window of its own, the page gets the keyboard back only when that
    // closes; a focus moved before then leaves the list drawn as focused.
    if (document.hasFocus()) move();
    else window.addEventListener('focus', move, { once: true });
  });
  // Whichever part of the screen drew it away: the entry's own panels follow the entry without
  // drawing the screen, so a render of the screen alone would miss a suggestion used and gone.
  // The screen is drawn once the program has loaded, so it is looked for after each render.
  const watched = useRef<{ root: HTMLElement; observer: MutationObserver } | null>(null);
  useEffect(() => {
    const root = screenRef.current;
    if (!root || watched.current?.root === root) return;
    watched.current?.observer.disconnect();
    const observer = new MutationObserver(() => {
      const lost = holder.current;
      if (!lost || lost.isConnected || !onPage()) return;
      holder.current = null;
      regain(lost);
    });
    observer.observe(root, { childList: true, subtree: true });
    watched.current = { root, observer };
  });
  useEffect(() => () => watched.current?.observer.disconnect(), []);
  const onFocusCapture = (event: FocusEvent) => {
    holder.current = event.target as HTMLElement;
    const at = entryFields().indexOf(event.target as HTMLElement);
    if (at >= 0) lastField.current = at;
  };
  const onBlurCapture = (event: FocusEvent) => {
    if (event.relatedTarget) {
      if (!screenRef.current?.contains(event.relatedTarget as Node)) holder.current = null;
      return;
    }
    const lost = event.target as HTMLElement;
    setTimeout(() => {
      if (holder.current !== lost || !lost.isConnected) return;
      holder.current = null;
      // Switched off under the operator; otherwise the operator moved away.
      if (lost.matches(':disabled') && onPage()) regain(lost);
    }, 0);
  };

  // Keys struck before a press stay in the field they were struck in. The web view queues keys
  // and pointer presses apart: while the page is behind, a press on the next field reaches it
  // before the keys typed ahead of it, and those would land in the field pressed ("599" giving a
  // report of "5" and a name of "99…"). Each press is kept with the text field that held the
  // focus when it came; a key stamped before a press goes to the field of the first press after
  // it (the field it was struck in), and the focus goes back to where the presses took it after
  // the key. Keys arrive in the order they were struck, so a key stamped after a press ends it.
  const presses = useRef<{ at: number; from: TextField | null }[]>([]);
  const handing = useRef<{ to: HTMLElement; start: number | null; end: number | null; timer: number } | null>(null);
  const onScreen = (element: Element | null): element is HTMLElement => element instanceof HTMLElement && !!screenRef.current?.contains(element);
  const onPressCapture = (event: MouseEvent) => {
    // A press during a key's return: the focus belongs where the presses took it.
    const holder = handing.current?.to ?? document.activeElement;
    if (handing.current) window.clearTimeout(handing.current.timer);
    handing.current = null;
    if (event.timeStamp <= 0) return;
    const from = isTextField(holder) && onScreen(holder) ? holder : null;
    presses.current = [...presses.current, { at: event.timeStamp, from }].slice(-8);
  };
  const onKeyCapture = (event: KeyboardEvent) => {
    if (presses.current.length === 0) return;
    const struck = event.timeStamp;
    if (struck <= 0) return;
    presses.current = presses.current.filter((press) => press.at > struck);
    const press = presses.current[0];
    if (!press) return;
    const at = document.activeElement;
    if (!onScreen(at)) return;
    const back = handing.current;
    // An earlier of these keys (Tab) took the focus on from the field: the next ones were struck there.
    if (back && at !== press.from && at !== back.to && isTextField(at)) press.from = at;
    const from = press.from;
    if (!from || !from.isConnected || from.disabled || from.readOnly) return;
    if (at !== from) {
      if (!back) {
        const selection = isTextField(at) ? { start: at.selectionStart, end: at.selectionEnd } : { start: null, end: null };
        handing.current = { to: at, ...selection, timer: 0 };
      }
      // The key is typed where the focus is once its keydown has been handled.
      from.focus({ preventScroll: true });
    }
    const hand = handing.current;
    if (!hand) return;
    window.clearTimeout(hand.timer);
    hand.timer = window.setTimeout(() => {
      if (handing.current !== hand) return;
      handing.current = null;
      const now = document.activeElement;
      if (presses.current[0] === press && now !== from && now !== hand.to && isTextField(now) && onScreen(now)) press.from = now;
      if (!hand.to.isConnected || (now && now !== document.body && !onScreen(now))) return;
      hand.to.focus({ preventScroll: true });
      if (isTextField(hand.to) && hand.start !== null) hand.to.setSelectionRange(hand.start, hand.end ?? hand.start);
    }, 0);
  };

  // The entry field typed in last, or the call field.
  const lastEntryField = () => entryFields()[lastField.current] ?? callRef.current;
  return {
    takeFocus,
    focusLater,
    focusCall,
    lastEntryField,
    onBarPointer,
    onBarKey,
    onBarBlur,
    onBarChange,
    onFocusCapture,
    onBlurCapture,
    onPressCapture,
    onKeyCapture,
  };
}
