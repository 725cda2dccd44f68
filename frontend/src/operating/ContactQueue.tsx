// The contacts handed over with Enter: the queue that logs them one after another, each after
// its radio bar, and those held back beside the entry (refused by the log, or parked by a restore).
import { useEffect, useRef, useState } from 'react';
import { errorText, listenProgress, listenUntil, sendBeside } from '../bridge';
import { translate } from '../language';
import { BusyError } from '../shared';
import type { EntryForm, RadioBarState } from './operatingModel';
import type { Runner } from '../api';
import type { Snapshot } from '../types/snapshot';

// How often a contact that found the screen held by another request looks again.
const BUSY_RETRY_MS = 100;

export interface Held {
  entry: EntryForm;
  // Why the log refused it, as the log said it (put into the interface's words where it is shown,
  // so that it follows a language change); empty for an entry parked by a restore.
  error: string;
}

// What logging a queued contact takes from the screen.
export interface QueueSteps {
  saveBar: (runner: Runner, bar: RadioBarState) => Promise<void>;
  adopt: (reply: Snapshot | null) => void;
  // Before the frame hears of it.
  logged: (call: string) => void;
}

export function useContactQueue(props: { busy: boolean; run: Runner; onLogged: (call: string) => void }) {
  // Contacts handed over with Enter and not stored yet, oldest first, each with the bar as it
  // stood at its Enter; the entry is the operator's again at once.
  const queue = useRef<Array<{ entry: EntryForm; bar: RadioBarState }>>([]);
  const [saving, setSaving] = useState(0);
  // The fresh entry handed out at the last Enter, as JSON: an entry still like it holds nothing
  // of the operator's own, so a contact restored into it parks nothing in its place.
  const handedOut = useRef('');
  // Contacts the log refused, each with its reason, and entries parked by a restore. They wait
  // beside the entry and come back into it only when the operator asks: a refusal coming back
  // while the next call is being typed never takes the form from under the keys.
  // They are kept with the logbook as well, so that a close, a crash or a restart loses none:
  // every change of the list is written whole, one write after another, the latest last.
  const [held, setHeld] = useState<Held[]>([]);
  const heldRef = useRef(held);
  heldRef.current = held;
  const keeping = useRef<{ loaded: boolean; writing: boolean; next: Held[] | null }>({ loaded: false, writing: false, next: null });
  const keep = (list: Held[]) => {
    const state = keeping.current;
    state.next = list;
    // Until the kept list is in, a write would put this one in its place; it follows the load.
    if (!state.loaded || state.writing) return;
    state.writing = true;
    void (async () => {
      while (state.next) {
        const contacts = state.next.map(({ entry, error }) => ({ entry, error }));
        state.next = null;
        try {
          await sendBeside({ command: 'keep_unsaved_contacts', contacts });
        } catch {
          // The line still stands on the screen; the next change writes the whole list again.
        }
      }
      state.writing = false;
    })();
  };
  const showWaiting = (list: Held[]) => {
    heldRef.current = list;
    setHeld(list);
    keep(list);
  };

  // A contact handed to the log while an import writes waits for it to finish; the import's
  // progress says so, and the entry shows it.
  const logging = useRef(false);
  const [behindImport, setBehindImport] = useState(false);
  useEffect(
    () =>
      listenUntil(
        listenProgress(() => {
          if (logging.current) setBehindImport(true);
        }),
      ),
    [],
  );

  // The frame's props as they are now, for the queue that outlives the render it started in.
  const live = useRef(props);
  live.current = props;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  // The contacts left waiting when the program last ended wait again, before any refused since.
  useEffect(() => {
    let current = true;
    void (async () => {
      let kept: Held[];
      try {
        const reply = await sendBeside({ command: 'unsaved_contacts' });
        kept = (Array.isArray(reply) ? reply : []).map((item) => ({ entry: item.entry as EntryForm, error: item.error }));
      } catch {
        // Unread, the kept list is left as it is: nothing is written over it in this session.
        return;
      }
      if (!current) return;
      const state = keeping.current;
      state.loaded = true;
      const since = state.next;
      if (kept.length > 0) {
        heldRef.current = [...kept, ...heldRef.current];
        setHeld(heldRef.current);
      }
      if (since) keep(heldRef.current);
    })();
    return () => {
      current = false;
    };
    // Once, as the screen comes: another logbook comes with a page of its own.
  }, []);
  // Resolves once the frame shows no request running (or, the screen gone, after a pause, since
  // its props no longer follow); another one may still come first, and the contact then waits
  // again.
  const screenFree = () =>
    new Promise<void>((done) => {
      const look = () => (!mounted.current || !live.current.busy ? done() : setTimeout(look, BUSY_RETRY_MS));
      setTimeout(look, BUSY_RETRY_MS);
    });

  const enqueue = (item: { entry: EntryForm; bar: RadioBarState }) => {
    queue.current.push(item);
    setSaving(queue.current.length);
  };

  // Logs the queued contacts one after another, each after its bar.
  const draining = useRef(false);
  const drain = async (steps: QueueSteps) => {
    if (draining.current) return;
    draining.current = true;
    while (queue.current.length > 0) {
      const next = queue.current[0];
      try {
        logging.current = true;
        let reply: Snapshot | null;
        try {
          await steps.saveBar(live.current.run, next.bar);
          reply = await live.current.run({ command: 'log_entry', entry: next.entry });
        } finally {
          logging.current = false;
          setBehindImport(false);
        }
        steps.adopt(reply);
        const call = next.entry.call.trim().toUpperCase();
        steps.logged(call);
        live.current.onLogged(call);
      } catch (failure) {
        // Not refused, only not sent yet: another request holds the screen.
        if (failure instanceof BusyError) {
          await screenFree();
          continue;
        }
        // Its reason stands in its own line below the buttons, and nowhere above the entry,
        // where it pushed the buttons down under the pointer.
        // Kept as the log said it, put into the interface's words where it is shown.
        const said = failure instanceof Error ? failure.message : String(failure);
        showWaiting([...heldRef.current, { entry: next.entry, error: said }]);
      }
      queue.current.shift();
      setSaving(queue.current.length);
    }
    draining.current = false;
  };

  // The waiting contacts as the operator left them.
  const setWaiting = (rest: Held[]) => showWaiting(rest);
  return { saving, held, heldRef, handedOut, behindImport, enqueue, drain, setWaiting };
}

export function ImportWait({ shown }: { shown: boolean }) {
  if (!shown) return null;
  return (
    <span role="status" className="hint">
      {translate('Zapis czeka na zakończenie importu…')}
    </span>
  );
}

// How long a restore asked about waits for its second press.
const ASK_MS = 4000;

// The contacts waiting beside the entry, each with its restore. Restoring over an entry that holds
// the operator's own typing asks first (a second press, as Clear does): the typed contact would
// leave the form for this list, and a press meant for something else must not do that unseen.
// `typed` says whether the form holds such typing now.
export function HeldContacts({ held, typed, onRestore }: { held: Held[]; typed: () => boolean; onRestore: (index: number) => void }) {
  const [asking, setAsking] = useState<number | null>(null);
  const list = useRef<HTMLUListElement>(null);
  // The question ends by itself, and with any typing in the form, which it no longer speaks of.
  useEffect(() => {
    if (asking === null) return;
    const timer = setTimeout(() => setAsking(null), ASK_MS);
    const form = list.current?.closest('form');
    const typedMeanwhile = () => setAsking(null);
    form?.addEventListener('input', typedMeanwhile);
    return () => {
      clearTimeout(timer);
      form?.removeEventListener('input', typedMeanwhile);
    };
  }, [asking]);
  if (held.length === 0) return null;
  const press = (index: number) => {
    if (asking !== index && typed()) {
      setAsking(index);
      return;
    }
    setAsking(null);
    onRestore(index);
  };
  return (
    <ul className="held-contacts" ref={list}>
      {held.map(({ entry: form, error: reason }, index) => (
        <li key={index}>
          {translate('Niezapisana łączność: {0}', { 0: form.call.trim().toUpperCase() })}
          {reason && (
            <span className="error" role="alert">
              {' '}
              · {errorText(reason)}
            </span>
          )}{' '}
          <button
            type="button"
            className={asking === index ? 'asking' : undefined}
            aria-label={asking === index ? undefined : translate('Przywróć łączność z {0}', { 0: form.call.trim().toUpperCase() })}
            onClick={() => press(index)}
          >
            {asking === index ? translate('Zamienić z wpisem w formularzu? Kliknij jeszcze raz') : translate('Przywróć łączność')}
          </button>
        </li>
      ))}
    </ul>
  );
}
