// The entry's side of the queue of saves (ContactQueue.tsx holds the queue itself): Enter hands
// the contact over with the moment its key was struck and puts the fresh entry in its place at
// once, and a contact held back (refused, or parked) comes back into the entry when asked.
import { useRef, type FormEvent, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import { translate } from '../language';
import {
  FREQUENCY_MESSAGE,
  carryPropagationFields,
  entryDirty,
  eventTime,
  newEntryForm,
  nowUtcText,
  radioBarContext,
  radioBarDirty,
  type RadioBarState,
} from './operatingModel';
import { useContactQueue } from './ContactQueue';
import type { EntryStore } from './entryStore';
import { useSteady } from './useSteady';
import type { Runner } from '../api';
import type { Operating } from '../types/operating';
import type { Snapshot } from '../types/snapshot';

export function useSaveQueue({
  frame,
  store,
  barRef,
  contextRef,
  saveRadioBar,
  adopt,
  formRef,
  forgetFilled,
  setError,
  setFeedback,
  handedOver,
  focusCall,
}: {
  // The frame's gate and its word that a contact was logged.
  frame: { busy: boolean; run: Runner; onLogged: (call: string) => void };
  store: EntryStore;
  barRef: RefObject<RadioBarState>;
  contextRef: RefObject<Operating>;
  saveRadioBar: (runner: Runner, bar: RadioBarState) => Promise<void>;
  adopt: (reply: Snapshot | null) => void;
  formRef: RefObject<HTMLFormElement | null>;
  forgetFilled: () => void;
  setError: (text: string) => void;
  setFeedback: (text: string) => void;
  // What else of the form starts afresh once the contact is handed over, the call field focused.
  handedOver: () => void;
  focusCall: () => void;
}) {
  const setEntry = store.set;
  const contacts = useContactQueue(frame);
  const { heldRef, handedOut } = contacts;

  const drainSteps = {
    saveBar: saveRadioBar,
    adopt,
    logged: setFeedback,
  };

  // The moment the operator pressed Enter (or the save button), read from the key's own event:
  // on a loaded machine the page may handle the key many seconds after it was struck, and the
  // contact was made when it was struck.
  const pressedAt = useRef<number | null>(null);
  const onFormKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) {
      pressedAt.current = null;
      return;
    }
    pressedAt.current = eventTime(event.nativeEvent);
    // In the note, Enter saves as everywhere else in the entry; Shift+Enter starts a new line.
    const target = event.target as HTMLElement;
    if (target instanceof HTMLTextAreaElement && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      formRef.current?.requestSubmit();
    }
  };
  // A press with the pointer; the click that Enter itself fires at the save button (no pointer,
  // detail 0) keeps the key's moment.
  const onSavePress = (event: MouseEvent) => {
    if (event.detail > 0) pressedAt.current = eventTime(event.nativeEvent);
  };

  // Enter: the contact is handed to the queue and the operator gets the fresh entry at once,
  // with the call field focused for the next station.
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const pressed = pressedAt.current ?? Date.now();
    pressedAt.current = null;
    setError('');
    setFeedback('');
    const sent = store.get();
    const current = barRef.current;
    // A frequency that does not read stops here, with everything as typed.
    if (radioBarDirty(current, contextRef.current) && !radioBarContext(current, contextRef.current)) {
      setError(translate(FREQUENCY_MESSAGE));
      return;
    }
    // The contact keeps the moment of its Enter, however long it waits behind others, and also
    // when it comes back refused and is saved later.
    contacts.enqueue({ entry: sent.start_utc === null ? { ...sent, start_utc: nowUtcText(new Date(pressed)) } : sent, bar: current });
    const fresh = carryPropagationFields(newEntryForm(current.mode), sent);
    handedOut.current = JSON.stringify(fresh);
    forgetFilled();
    setEntry(fresh);
    handedOver();
    void contacts.drain(drainSteps);
  };

  // Whether the entry holds typing of the operator's own (not the fresh one an Enter handed out).
  const typedHere = () => {
    const current = store.get();
    return entryDirty(current, barRef.current.mode) && JSON.stringify(current) !== handedOut.current;
  };
  // A waiting contact back into the entry; an entry holding typing of its own takes its place
  // among the waiting ones.
  const restore = (index: number) => {
    const current = store.get();
    const typed = typedHere();
    const waiting = heldRef.current;
    const rest = typed ? waiting.map((h, i) => (i === index ? { entry: current, error: '' } : h)) : waiting.filter((_, i) => i !== index);
    forgetFilled();
    setEntry(waiting[index].entry);
    handedOut.current = '';
    contacts.setWaiting(rest);
    setError('');
    setFeedback('');
    focusCall();
  };

  const restoreHeld = useSteady((index: number) => restore(index));
  const heldOverTyping = useSteady(typedHere);
  return { ...contacts, onFormKeyDown, onSavePress, submit, restoreHeld, heldOverTyping };
}
