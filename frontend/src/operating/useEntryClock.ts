// The entry's start time as the radio bar's clock shows it: running with UTC until the operator
// holds it (a press) or types another, and the editor that opens on it.
import { useEffect, useMemo, useRef, useState } from 'react';
import { nowUtcText, readClockInput } from './operatingModel';
import { useEntryValue, type EntryStore } from './entryStore';
import { useSteady } from './useSteady';

export function useEntryClock(store: EntryStore, setFeedback: (text: string) => void) {
  const setEntry = store.set;
  const [clock, setClock] = useState<{ open: boolean; date: string; time: string }>({ open: false, date: '', time: '' });
  const clockFace = useRef<HTMLButtonElement>(null);
  const clockDate = useRef<HTMLInputElement>(null);
  const pressClock = useSteady(() => {
    if (clock.open) {
      setClock((c) => ({ ...c, open: false }));
      return;
    }
    const held = store.get().start_utc ?? nowUtcText();
    setEntry((e) => ({ ...e, start_utc: held }));
    setClock({ open: true, date: held.slice(0, 10), time: held.slice(11, 19) });
  });
  const editClock = useSteady((date: string, time: string) => {
    setClock({ open: true, date, time });
    setFeedback('');
    const read = readClockInput(date, time);
    if (read) setEntry((e) => ({ ...e, start_utc: read }));
  });
  // The editor opens on its date, chosen whole so that what is typed replaces it.
  useEffect(() => {
    if (!clock.open) return;
    clockDate.current?.focus();
    clockDate.current?.select();
  }, [clock.open]);
  const clockReads = readClockInput(clock.date, clock.time) !== null;
  const closeClock = useSteady((now: boolean) => {
    if (now) setEntry((e) => ({ ...e, start_utc: null }));
    setClock(now ? { open: false, date: '', time: '' } : (c) => ({ ...c, open: false }));
    clockFace.current?.focus();
  });
  const startUtc = useEntryValue(store, (e) => e.start_utc);
  const clockProps = useMemo(
    () => ({ startUtc, clock, faceRef: clockFace, dateRef: clockDate, onPress: pressClock, onEdit: editClock, onClose: closeClock, reads: clockReads }),
    [startUtc, clock, clockReads, pressClock, editClock, closeClock],
  );
  return { clock, setClock, closeClock, clockProps };
}
